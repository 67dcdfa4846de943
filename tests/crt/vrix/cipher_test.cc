/*
 * Runs the cipher descriptors the way the record layer would: init, set a key, encrypt or decrypt
 * through the descriptor's function pointers, then destroy the key. Results are compared with
 * published vectors, python's cryptography package and the openssl command, so a mistake shared by
 * both directions is still noticed. Blobs made by the view helpers borrow the tests' buffers, and
 * many calls use one blob as input and output. The fixture's session key is reused for one cipher
 * after another, which is why a key is destroyed before the next init. Decryption uses a second
 * session key, so it cannot lean on state left by encryption.
 */
#include <cstring>
#include <string>
#include <vector>

#include <openssl/mem.h>
#include <unistd.h>

#include "oracle.h"
#include "tls_fixture.h"
#include "vrix/vrix_cipher.h"
#include "vrix/vrix_fips.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace cipher_test {

namespace {

class VrixCipher : public TlsTest {
protected:
    // The key starts zeroed because allocation refuses a key that already holds contexts.
    vrix_session_key key = {};
    void SetUp() override
    {
        TlsTest::SetUp();
        ASSERT_EQ(vrix_session_key_alloc(&key), 0);
    }
    // Freeing a key that is already free succeeds, so a test may free the fixture's key itself.
    void TearDown() override
    {
        EXPECT_EQ(vrix_session_key_free(&key), 0);
        TlsTest::TearDown();
    }
};

// The blob borrows the vector's bytes and owns nothing. Later writes to the vector show through
// it, which the nonce tests use, but a resize that moves the storage would leave it pointing at
// freed memory.
vrix_blob view(std::vector<uint8_t> &v)
{
    vrix_blob b = {};
    b.data = v.data();
    b.size = (uint32_t) v.size();
    return b;
}

vrix_blob view(uint8_t *data, uint32_t size)
{
    vrix_blob b = {};
    b.data = data;
    b.size = size;
    return b;
}

// AES-GCM and ChaCha20-Poly1305 from python3's cryptography package: ciphertext || tag.
std::string python_aead(const std::string &alg, const std::vector<uint8_t> &k, const std::vector<uint8_t> &nonce,
                        const std::vector<uint8_t> &pt, const std::vector<uint8_t> &aad)
{
    // The fields travel over standard input as hex joined by commas. Hex contains no comma, so the
    // split yields exactly five parts, and an empty plaintext or AAD arrives as an empty part.
    std::string program =
            "import sys\n"
            "from cryptography.hazmat.primitives.ciphers.aead import AESGCM, ChaCha20Poly1305\n"
            "alg, k, n, p, a = sys.stdin.read().split(',')\n"
            "c = (AESGCM if alg == 'gcm' else ChaCha20Poly1305)(bytes.fromhex(k))\n"
            "print(c.encrypt(bytes.fromhex(n), bytes.fromhex(p), bytes.fromhex(a)).hex())\n";
    std::vector<std::string> lines =
            split_lines(run_python(program, alg + "," + to_hex(k) + "," + to_hex(nonce) + "," + to_hex(pt) + "," + to_hex(aad)));
    // When python prints nothing the result is an empty string, so the caller's comparison fails
    // instead of reading a line that is not there.
    return lines.empty() ? "" : lines[0];
}

// Seals `pt` in place through the descriptor and opens it back; returns ciphertext || tag.
std::string seal_and_open(const vrix_cipher &cipher, vrix_session_key *key, std::vector<uint8_t> k,
                          std::vector<uint8_t> nonce, const std::vector<uint8_t> &pt, std::vector<uint8_t> aad)
{
    // The key, nonce and AAD were taken by value because a blob needs a non-const pointer.
    vrix_blob kb = view(k), nb = view(nonce), ab = view(aad);
    EXPECT_VRIX_OK(cipher.init(key));
    EXPECT_VRIX_OK(cipher.set_encryption_key(key, &kb));
    std::vector<uint8_t> record(pt);
    // Room for the 16-byte tag is added behind the plaintext. The blob covers both, so its size is
    // the plaintext length plus 16.
    record.resize(pt.size() + 16);
    vrix_blob rb = view(record);
    EXPECT_VRIX_OK(cipher.io.aead.encrypt(key, &nb, &ab, &rb, &rb));
    std::string sealed = to_hex(record);

    // Opening uses a fresh session key, so it depends on nothing but the key bytes, the nonce, the
    // AAD and the sealed record.
    vrix_session_key opener = {};
    EXPECT_VRIX_OK(vrix_session_key_alloc(&opener));
    EXPECT_VRIX_OK(cipher.init(&opener));
    EXPECT_VRIX_OK(cipher.set_decryption_key(&opener, &kb));
    // The output is 16 bytes shorter than the input because the tag is checked and not written
    // out.
    std::vector<uint8_t> plain(pt.size());
    vrix_blob plain_b = view(plain);
    EXPECT_VRIX_OK(cipher.io.aead.decrypt(&opener, &nb, &ab, &rb, &plain_b));
    EXPECT_EQ(plain, pt);
    EXPECT_VRIX_OK(cipher.destroy_key(&opener));
    EXPECT_VRIX_OK(vrix_session_key_free(&opener));
    // The caller's session key is handed back without a cipher key so that the next descriptor can
    // be initialised on it.
    EXPECT_VRIX_OK(cipher.destroy_key(key));
    return sealed;
}

TEST_F(VrixCipher, AeadPublishedVectorsSealAndOpen)
{
    // RFC 8439 section 2.8.2.
    std::vector<uint8_t> ck(32), cn = from_hex("070000004041424344454647"), caad = from_hex("50515253c0c1c2c3c4c5c6c7");
    for (int i = 0; i < 32; i++) {
        ck[i] = (uint8_t) (0x80 + i);
    }
    const char *sunscreen = "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
                            "future, sunscreen would be it.";
    std::vector<uint8_t> cpt(sunscreen, sunscreen + strlen(sunscreen));
    std::string chacha = seal_and_open(vrix_chacha20_poly1305, &key, ck, cn, cpt, caad);
    // The last 32 hex digits are the 16-byte tag. The tag covers the whole ciphertext and the AAD,
    // so it is a compact check of the published result.
    EXPECT_EQ(chacha.substr(chacha.size() - 32), "1ae10b594f09e26a7e902ecbd0600691");
    EXPECT_EQ(chacha, python_aead("chacha", ck, cn, cpt, caad));

    // RFC 8448 section 3: the client's Finished under its handshake key, sequence number 0.
    std::vector<uint8_t> fk = from_hex("dbfaa693d1762c5b666af5d950258d01"), fiv = from_hex("5bd3c71b836e0b76bb73265f");
    std::vector<uint8_t> finished = from_hex("14000020a8ec436d677634ae525ac1fcebe11a039ec17694fac6e98527b642f2edd5ce6116");
    // This is the TLS record header: type 0x17, version 0x0303 and length 0x0035. The plaintext
    // has 37 bytes (a 4-byte header, 32 bytes of data and the inner type 0x16), and the 16-byte
    // tag brings the length to 53, which is 0x35.
    std::vector<uint8_t> faad = from_hex("1703030035");
    std::string record = seal_and_open(vrix_tls13_aes128_gcm, &key, fk, fiv, finished, faad);
    // Only the first four and the last three bytes are checked against the published record; the
    // oracle below compares the rest.
    EXPECT_EQ(record.substr(0, 8), "75ec4dc2");
    EXPECT_EQ(record.substr(record.size() - 6), "c40546");
    EXPECT_EQ(record, python_aead("gcm", fk, fiv, finished, faad));

    // GCM test case 4, through the TLS 1.2 descriptor.
    std::vector<uint8_t> gk = from_hex("feffe9928665731c6d6a8f9467308308"), gn = from_hex("cafebabefacedbaddecaf888");
    std::vector<uint8_t> gpt = from_hex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39");
    std::vector<uint8_t> gaad = from_hex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
    std::string gcm = seal_and_open(vrix_aes128_gcm, &key, gk, gn, gpt, gaad);
    EXPECT_EQ(gcm.substr(gcm.size() - 32), "5bc94fbc3221a5db94fae95ae7121a47");
    EXPECT_EQ(gcm, python_aead("gcm", gk, gn, gpt, gaad));

    // AES-256 in both variants agrees with the oracle too.
    std::vector<uint8_t> k32(32, 0x42), n12(12, 0x07), pt(100, 0x61), aad(13, 0x17);
    std::string expect = python_aead("gcm", k32, n12, pt, aad);
    EXPECT_EQ(seal_and_open(vrix_aes256_gcm, &key, k32, n12, pt, aad), expect);
    // The TLS 1.2 and TLS 1.3 forms differ in how they police nonces across records. For a single
    // record they must give the same bytes.
    EXPECT_EQ(seal_and_open(vrix_tls13_aes256_gcm, &key, k32, n12, pt, aad), expect);
}

TEST_F(VrixCipher, AeadSizesNoncesAndTampering)
{
    const vrix_cipher *aeads[] = { &vrix_aes128_gcm, &vrix_tls13_aes128_gcm, &vrix_aes256_gcm,
                                   &vrix_tls13_aes256_gcm, &vrix_chacha20_poly1305 };
    for (const vrix_cipher *c : aeads) {
        SCOPED_TRACE(c->key_material_size);
        ASSERT_TRUE(c->is_available());
        EXPECT_EQ(c->kind, VRIX_AEAD);
        // These ciphers take 16-byte or 32-byte keys. 24 bytes is a legal AES size elsewhere, so
        // its refusal shows that the descriptor checks for its own size.
        std::vector<uint8_t> k(c->key_material_size, 0x11), bad_key(24, 0x11), aad(5, 0);
        vrix_blob kb = view(k), bad = view(bad_key), ab = view(aad);
        EXPECT_VRIX_OK(c->init(&key));
        EXPECT_VRIX_FAIL(c->set_encryption_key(&key, &bad), VRIX_ERR_SAFETY);
        // The right key is set after the refused one on the same context, which shows that the
        // refusal left it usable.
        EXPECT_VRIX_OK(c->set_encryption_key(&key, &kb));

        // A lone tag: empty plaintext.
        std::vector<uint8_t> nonce(12, 0), rec(16, 0xEE);
        vrix_blob nb = view(nonce), rb = view(rec);
        // The blob already points at this vector, so changing the last byte changes the nonce of
        // the next call. The values grow from call to call because the GCM forms refuse a nonce
        // that does not.
        nonce[11] = 1;
        EXPECT_VRIX_OK(c->io.aead.encrypt(&key, &nb, &ab, &rb, &rb));
        // Fifteen bytes cannot hold even the tag. Computing a plaintext length as size minus 16
        // would wrap around to a huge unsigned number, so the size has to be checked first.
        rb.size = 15;
        nonce[11] = 2;
        EXPECT_VRIX_FAIL(c->io.aead.encrypt(&key, &nb, &ab, &rb, &rb), VRIX_ERR_SAFETY);
        // The nonce must be exactly 12 bytes, so one shorter and one longer length are tried in
        // both directions.
        for (uint32_t bad_nonce : { 8u, 16u }) {
            std::vector<uint8_t> other(bad_nonce, 9);
            vrix_blob ob = view(other);
            std::vector<uint8_t> body(32, 0x33);
            vrix_blob bb = view(body);
            EXPECT_VRIX_FAIL(c->io.aead.encrypt(&key, &ob, &ab, &bb, &bb), VRIX_ERR_SAFETY);
            EXPECT_VRIX_FAIL(c->io.aead.decrypt(&key, &ob, &ab, &bb, &bb), VRIX_ERR_SAFETY);
            EXPECT_EQ(body, std::vector<uint8_t>(32, 0x33)) << "no crypto call on a bad nonce";
        }

        // A flipped bit anywhere is refused and the output holds nothing usable.
        std::vector<uint8_t> msg(40, 0x5A);
        // For the TLS 1.3 forms the first nonce, ending in 1, acts as the mask. A last byte of 3
        // therefore means sequence number 1 xor 3 = 2, which is above the 0 already used. The
        // refused call with 2 must not have counted: it would stand for 3, and 2 would then be too
        // low.
        nonce[11] = 3;
        vrix_blob mb = view(msg);
        EXPECT_VRIX_OK(c->io.aead.encrypt(&key, &nb, &ab, &mb, &mb));
        vrix_session_key opener = {};
        ASSERT_EQ(vrix_session_key_alloc(&opener), 0);
        EXPECT_VRIX_OK(c->init(&opener));
        EXPECT_VRIX_OK(c->set_decryption_key(&opener, &kb));
        // The 40 bytes are 24 of ciphertext and 16 of tag. The bits fall in byte 0, the first of
        // the ciphertext, in byte 30, inside the tag, and in byte 39, where bit 7 is the top bit
        // of the last tag byte.
        for (size_t bit : { (size_t) 0, (size_t) 8 * 30 + 3, (size_t) 8 * 39 + 7 }) {
            std::vector<uint8_t> tampered(msg);
            tampered[bit / 8] ^= (uint8_t) (1u << (bit % 8));
            // The output is filled with 0xAB beforehand, so finding zeros afterwards proves that
            // the failed call cleared it.
            std::vector<uint8_t> out(24, 0xAB);
            vrix_blob tb = view(tampered), outb = view(out);
            EXPECT_VRIX_FAIL(c->io.aead.decrypt(&opener, &nb, &ab, &tb, &outb), VRIX_ERR_DECRYPT);
            EXPECT_EQ(out, std::vector<uint8_t>(24, 0)) << "output zeroed after a failed open";
        }
        // The plaintext needs 24 bytes and this buffer has 23. The record passed with it is the
        // untampered one, so the buffer size is the sole reason for the refusal.
        std::vector<uint8_t> short_out(23);
        vrix_blob sb = view(short_out);
        EXPECT_VRIX_FAIL(c->io.aead.decrypt(&opener, &nb, &ab, &mb, &sb), VRIX_ERR_SAFETY);
        EXPECT_VRIX_OK(c->destroy_key(&opener));
        EXPECT_VRIX_OK(vrix_session_key_free(&opener));
        EXPECT_VRIX_OK(c->destroy_key(&key));
    }
}

TEST_F(VrixCipher, AesGcmRecordFormsRefuseNonceReuse)
{
    std::vector<uint8_t> k(16, 0x24), aad(13, 0), body(32, 1);
    vrix_blob kb = view(k), ab = view(aad), bb = view(body);

    // TLS 1.2: the explicit part must keep growing.
    std::vector<uint8_t> nonce = from_hex("0102030400000000000000ff");
    vrix_blob nb = view(nonce);
    ASSERT_EQ(vrix_aes128_gcm.init(&key), 0);
    ASSERT_EQ(vrix_aes128_gcm.set_encryption_key(&key, &kb), 0);
    EXPECT_VRIX_OK(vrix_aes128_gcm.io.aead.encrypt(&key, &nb, &ab, &bb, &bb));
    // The same counter value a second time is refused. Two records under one GCM nonce would
    // reveal the xor of their plaintexts and endanger the authentication key.
    EXPECT_VRIX_FAIL(vrix_aes128_gcm.io.aead.encrypt(&key, &nb, &ab, &bb, &bb), VRIX_ERR_ENCRYPT);
    // The counter becomes 0x0100, or 256. Its last byte falls from 0xff to 0x00, so this is
    // accepted only if all the counter bytes are compared as one big-endian number.
    nonce[11] = 0x00;
    nonce[10] = 0x01;
    EXPECT_VRIX_OK(vrix_aes128_gcm.io.aead.encrypt(&key, &nb, &ab, &bb, &bb));
    EXPECT_VRIX_OK(vrix_aes128_gcm.destroy_key(&key));

    // TLS 1.3: the first nonce is the mask; the sequence number it hides must keep growing.
    std::vector<uint8_t> iv = from_hex("5bd3c71b836e0b76bb73265f");
    // The sequence number is xored into the last byte alone, which is enough for values below 256.
    // Sequence 1 turns 0x5f into 0x5e, a smaller number than the first nonce, so a check on the
    // raw nonce would wrongly refuse it.
    auto nonce_for = [&](uint8_t seq) {
        std::vector<uint8_t> n(iv);
        n[11] ^= seq;
        return n;
    };
    ASSERT_EQ(vrix_tls13_aes128_gcm.init(&key), 0);
    ASSERT_EQ(vrix_tls13_aes128_gcm.set_encryption_key(&key, &kb), 0);
    // Sequence 0 has to come first because it makes the first nonce equal to the IV, which becomes
    // the mask. The step from 1 to 5 shows that gaps are accepted.
    for (uint8_t seq : { 0, 1, 5 }) {
        std::vector<uint8_t> n = nonce_for(seq);
        vrix_blob b = view(n);
        EXPECT_VRIX_OK(vrix_tls13_aes128_gcm.io.aead.encrypt(&key, &b, &ab, &bb, &bb));
    }
    // 5 repeats the last sequence number. 4 was never used but lies below it, so it is refused as
    // well.
    for (uint8_t seq : { 5, 4 }) {
        std::vector<uint8_t> n = nonce_for(seq);
        vrix_blob b = view(n);
        EXPECT_VRIX_FAIL(vrix_tls13_aes128_gcm.io.aead.encrypt(&key, &b, &ab, &bb, &bb), VRIX_ERR_ENCRYPT);
    }
    EXPECT_VRIX_OK(vrix_tls13_aes128_gcm.destroy_key(&key));
}

TEST_F(VrixCipher, KtlsExportOnlyForAesGcm)
{
    uint8_t iv[16] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 }, k[16] = { 0x40 }, seq[8] = { 0, 0, 0, 0, 0, 0, 0, 9 };
    vrix_ktls_crypto_info_inputs in = {};
    in.iv = view(iv, 12);
    in.key = view(k, 16);
    in.seq = view(seq, 8);
    for (const vrix_cipher *c : { &vrix_aes128_gcm, &vrix_aes256_gcm, &vrix_tls13_aes128_gcm, &vrix_tls13_aes256_gcm }) {
        ASSERT_NE(c->set_ktls_info, nullptr);
        vrix_ktls_crypto_info out = {};
        EXPECT_VRIX_OK(c->set_ktls_info(&in, &out));
        // The value blob points into the same structure that holds it. A copy of the structure
        // would still point at the original, so the original has to live as long as the blob is
        // used.
        EXPECT_EQ(out.value.data, (uint8_t *) &out.ciphers);
        EXPECT_EQ(out.value.size, sizeof(out.ciphers));
        EXPECT_EQ(out.ciphers.version, 0);
        EXPECT_EQ(out.ciphers.key[0], 0x40);
        EXPECT_EQ(out.ciphers.salt[0], 1);
        // The key was exported just before with the same output, so the null input is what causes
        // this failure.
        EXPECT_VRIX_FAIL(c->set_ktls_info(nullptr, &out), VRIX_ERR_NULL);
    }
    vrix_ktls_crypto_info out = {};
    EXPECT_VRIX_OK(vrix_tls13_aes128_gcm.set_ktls_info(&in, &out));
    EXPECT_EQ(out.ciphers.iv[0], 2) << "TLS 1.3 iv follows the salt in the IV";
    in.iv.size = 1;
    EXPECT_VRIX_FAIL(vrix_tls13_aes128_gcm.set_ktls_info(&in, &out), VRIX_ERR_SAFETY);
    in.key.size = 0;
    EXPECT_VRIX_FAIL(vrix_aes128_gcm.set_ktls_info(&in, &out), VRIX_ERR_SAFETY);
    for (const vrix_cipher *c : { &vrix_chacha20_poly1305, &vrix_aes128, &vrix_3des, &vrix_rc4, &vrix_null_cipher }) {
        // A null function pointer is how a descriptor says that it cannot be exported to the
        // kernel. Code that picks a cipher for kTLS must test the pointer before calling it.
        EXPECT_EQ(c->set_ktls_info, nullptr);
    }
}

// `openssl enc` over the same key and IV, no padding, as hex.
std::string openssl_enc(const std::string &cipher, const std::vector<uint8_t> &k, const std::vector<uint8_t> &iv,
                        const std::vector<uint8_t> &data, const std::string &extra = "")
{
    // The data goes through a temporary file because raw bytes, zero bytes among them, cannot be
    // put on a command line.
    std::string in = write_temp_file(data);
    // Padding is off, so a block cipher needs data in whole blocks. An empty IV drops the option
    // altogether, as a stream cipher such as RC4 needs. The od and tr steps turn the binary output
    // into one unbroken hex string that can be compared with to_hex.
    std::string cmd = "openssl enc -" + cipher + " -e -nopad -nosalt -K " + to_hex(k) + (iv.empty() ? "" : " -iv " + to_hex(iv))
            + " " + extra + " -in " + in + " | od -An -v -tx1 | tr -d ' \\n'";
    std::string out = run_command(cmd);
    // The file is removed after the command has finished, since the command reads it by name.
    unlink(in.c_str());
    return out;
}

TEST_F(VrixCipher, CbcCiphersMatchOpenssl)
{
    struct {
        const vrix_cipher *cipher;
        const char *openssl_name;
        uint32_t block;
    } cases[] = {
        { &vrix_3des, "des-ede3-cbc", 8 },
        { &vrix_aes128, "aes-128-cbc", 16 },
        { &vrix_aes256, "aes-256-cbc", 16 },
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.openssl_name);
        const vrix_cipher &c = *tc.cipher;
        ASSERT_TRUE(c.is_available());
        EXPECT_EQ(c.kind, VRIX_CBC);
        EXPECT_EQ(c.io.cbc.block_size, tc.block);
        EXPECT_EQ(c.io.cbc.record_iv_size, tc.block);
        // 48 bytes is a whole number of blocks for both sizes: six of 8 bytes or three of 16.
        // Padding is the record layer's task and not the descriptor's.
        std::vector<uint8_t> k(c.key_material_size), iv1(tc.block, 0xA5), iv2(tc.block, 0x3C), pt(48);
        for (size_t i = 0; i < k.size(); i++) {
            // Varying bytes make the three 8-byte parts of the 3DES key differ: they start with 1,
            // 57 and 113. With equal parts triple DES collapses into single DES, and a mix-up of
            // the parts would go unseen.
            k[i] = (uint8_t) (i * 7 + 1);
        }
        for (size_t i = 0; i < pt.size(); i++) {
            pt[i] = (uint8_t) i;
        }
        vrix_blob kb = view(k);
        ASSERT_EQ(c.init(&key), 0);
        ASSERT_EQ(c.set_encryption_key(&key, &kb), 0);
        // Two records under one key, each with its own IV.
        for (auto *iv : { &iv1, &iv2 }) {
            std::vector<uint8_t> rec(pt);
            vrix_blob ivb = view(*iv), rb = view(rec);
            EXPECT_VRIX_OK(c.io.cbc.encrypt(&key, &ivb, &rb, &rb));
            EXPECT_EQ(to_hex(rec), openssl_enc(tc.openssl_name, k, *iv, pt));

            vrix_session_key dec = {};
            ASSERT_EQ(vrix_session_key_alloc(&dec), 0);
            ASSERT_EQ(c.init(&dec), 0);
            ASSERT_EQ(c.set_decryption_key(&dec, &kb), 0);
            std::vector<uint8_t> back(48);
            vrix_blob bb = view(back);
            EXPECT_VRIX_OK(c.io.cbc.decrypt(&dec, &ivb, &rb, &bb));
            EXPECT_EQ(back, pt);
            EXPECT_VRIX_OK(c.destroy_key(&dec));
            EXPECT_VRIX_OK(vrix_session_key_free(&dec));
        }
        // The output is one byte too small for the 48-byte record and must be refused before
        // anything is written past its end.
        std::vector<uint8_t> rec(pt), short_out(47);
        vrix_blob ivb = view(iv1), rb = view(rec), sb = view(short_out);
        EXPECT_VRIX_FAIL(c.io.cbc.encrypt(&key, &ivb, &rb, &sb), VRIX_ERR_SAFETY);
        // 47 bytes is not a whole number of blocks for either size: it leaves 7 bytes over with
        // 8-byte blocks and 15 with 16-byte blocks.
        rb.size = 47;
        EXPECT_VRIX_FAIL(c.io.cbc.encrypt(&key, &ivb, &rb, &rb), VRIX_ERR_ENCRYPT);
        // A part block left in the context does not leak into the next record.
        rec = pt;
        rb.size = 48;
        EXPECT_VRIX_OK(c.io.cbc.encrypt(&key, &ivb, &rb, &rb));
        EXPECT_EQ(to_hex(rec), openssl_enc(tc.openssl_name, k, iv1, pt));
        EXPECT_VRIX_OK(c.destroy_key(&key));
    }
    std::vector<uint8_t> k16(16), k32(32), k24(24);
    vrix_blob b16 = view(k16), b32 = view(k32), b24 = view(k24);
    // The sizes refused here are valid for some other cipher, so each descriptor has to insist on
    // its own. No init comes first, which means that the length must be checked before the context
    // is used.
    EXPECT_VRIX_FAIL(vrix_3des.set_encryption_key(&key, &b16), VRIX_ERR_SAFETY);
    EXPECT_VRIX_FAIL(vrix_aes128.set_decryption_key(&key, &b32), VRIX_ERR_SAFETY);
    EXPECT_VRIX_FAIL(vrix_aes256.set_encryption_key(&key, &b24), VRIX_ERR_SAFETY);
}

TEST_F(VrixCipher, Rc4KeyStreamRunsAcrossRecords)
{
    ASSERT_TRUE(vrix_rc4.is_available());
    std::vector<uint8_t> k(16), pt(300);
    for (size_t i = 0; i < 16; i++) {
        k[i] = (uint8_t) (0xF0 ^ i);
    }
    for (size_t i = 0; i < pt.size(); i++) {
        pt[i] = (uint8_t) (i * 3);
    }
    vrix_blob kb = view(k);
    ASSERT_EQ(vrix_rc4.init(&key), 0);
    ASSERT_EQ(vrix_rc4.set_encryption_key(&key, &kb), 0);
    // The 300 bytes are split into records of 100 and 200 bytes, which are encrypted by two calls
    // in this order.
    std::vector<uint8_t> first(pt.begin(), pt.begin() + 100), second(pt.begin() + 100, pt.end());
    vrix_blob fb = view(first), sb = view(second);
    EXPECT_VRIX_OK(vrix_rc4.io.stream.encrypt(&key, &fb, &fb));
    EXPECT_VRIX_OK(vrix_rc4.io.stream.encrypt(&key, &sb, &sb));
    // openssl encrypts the 300 bytes in one run, so the halves match only if the second call
    // continued the key stream at byte 100. RC4 sits in the legacy provider, and once a provider
    // is named the default one must be named too.
    EXPECT_EQ(to_hex(first) + to_hex(second),
              openssl_enc("rc4", k, {}, pt, "-provider legacy -provider default"));

    vrix_session_key dec = {};
    ASSERT_EQ(vrix_session_key_alloc(&dec), 0);
    ASSERT_EQ(vrix_rc4.init(&dec), 0);
    ASSERT_EQ(vrix_rc4.set_decryption_key(&dec, &kb), 0);
    EXPECT_VRIX_OK(vrix_rc4.io.stream.decrypt(&dec, &fb, &fb));
    std::vector<uint8_t> small(10);
    vrix_blob smb = view(small);
    // The record has 200 bytes and the output 10. The refusal must come before any key stream is
    // used up, because the next call decrypts the same record and would otherwise start too far
    // along the stream.
    EXPECT_VRIX_FAIL(vrix_rc4.io.stream.decrypt(&dec, &sb, &smb), VRIX_ERR_SAFETY);
    EXPECT_VRIX_OK(vrix_rc4.io.stream.decrypt(&dec, &sb, &sb));
    EXPECT_EQ(std::vector<uint8_t>(pt.begin(), pt.begin() + 100), first);
    EXPECT_EQ(std::vector<uint8_t>(pt.begin() + 100, pt.end()), second);
    EXPECT_VRIX_OK(vrix_rc4.destroy_key(&dec));
    EXPECT_VRIX_OK(vrix_session_key_free(&dec));
    EXPECT_VRIX_OK(vrix_rc4.destroy_key(&key));

    std::vector<uint8_t> k5(5);
    vrix_blob b5 = view(k5);
    // Five bytes is the key length of the old export suites. The descriptor accepts 16 bytes, so a
    // key of this size is refused.
    EXPECT_VRIX_FAIL(vrix_rc4.set_encryption_key(&key, &b5), VRIX_ERR_SAFETY);
}

TEST_F(VrixCipher, CompositeCiphersMacAndPadInOnePass)
{
    const vrix_cipher *composites[] = { &vrix_aes128_sha, &vrix_aes256_sha, &vrix_aes128_sha256, &vrix_aes256_sha256 };
    if (!vrix_aes128_sha.is_available()) {
        for (const vrix_cipher *c : composites) {
            // The composites stand or fall together: when one is unavailable the others must be
            // too, or a suite could be given a cipher that cannot run.
            EXPECT_FALSE(c->is_available());
        }
        GTEST_SKIP() << "this processor has no AES instructions: the composite ciphers are unavailable";
    }
    // FIPS mode hides them even where the crypto library offers them.
    ASSERT_EQ(vrix_fips_set_mode_for_test(true), 0);
    for (const vrix_cipher *c : composites) {
        EXPECT_FALSE(c->is_available());
    }
    ASSERT_EQ(vrix_fips_set_mode_for_test(false), 0);

    struct {
        const vrix_cipher *cipher;
        const char *hash;
        const char *openssl_name;
    } cases[] = {
        { &vrix_aes128_sha, "sha1", "aes-128-cbc" },
        { &vrix_aes256_sha, "sha1", "aes-256-cbc" },
        { &vrix_aes128_sha256, "sha256", "aes-128-cbc" },
        { &vrix_aes256_sha256, "sha256", "aes-256-cbc" },
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.openssl_name + std::string(" ") + tc.hash);
        const vrix_cipher &c = *tc.cipher;
        EXPECT_TRUE(c.is_available());
        EXPECT_EQ(c.kind, VRIX_COMPOSITE);
        uint32_t mac_len = c.io.comp.mac_key_size;
        std::vector<uint8_t> k(c.key_material_size, 0x21), mac_key(mac_len, 0x5C), iv(16, 0x0F);
        vrix_blob kb = view(k), ivb = view(iv);
        ASSERT_EQ(c.init(&key), 0);
        ASSERT_EQ(c.set_encryption_key(&key, &kb), 0);
        // The MAC key must have the exact length, so one byte more is refused. The correct key set
        // next shows that the context is still usable.
        std::vector<uint8_t> wrong(mac_len + 1);
        EXPECT_VRIX_FAIL(c.io.comp.set_mac_write_key(&key, wrong.data(), mac_len + 1), VRIX_ERR_SAFETY);
        ASSERT_EQ(c.io.comp.set_mac_write_key(&key, mac_key.data(), mac_len), 0);

        // TLS 1.2 record: explicit IV block then 50 payload bytes.
        uint8_t seq[8] = { 0, 0, 0, 0, 0, 0, 0, 7 };
        const uint16_t payload_and_eiv = 16 + 50;
        int extra = 0;
        // This call starts the MAC with the record header and reports how many bytes MAC and
        // padding will add. With SHA-1, 66 + 20 = 86 rounds up to 96, so extra is 30; with
        // SHA-256, 66 + 32 = 98 rounds up to 112, so extra is 46.
        ASSERT_EQ(c.io.comp.initial_hmac(&key, seq, 23, 0x0303, payload_and_eiv, &extra), 0);
        uint32_t total = payload_and_eiv + (uint32_t) extra;
        EXPECT_EQ(total % 16, 0u);
        // The bytes behind the first 66 stay zero. The cipher writes the MAC and the padding there
        // during encryption.
        std::vector<uint8_t> rec(total, 0);
        for (uint32_t i = 0; i < payload_and_eiv; i++) {
            rec[i] = (uint8_t) (i + 1);
        }
        // Encryption below is in place, so the oracle's input has to be saved now. It includes the
        // explicit IV block.
        std::vector<uint8_t> plain(rec.begin(), rec.begin() + payload_and_eiv);
        vrix_blob rb = view(rec);
        std::vector<uint8_t> shorter(total - 1);
        vrix_blob shb = view(shorter);
        // This refusal must not use up the MAC state that initial_hmac prepared, because the
        // encryption on the next line relies on it without preparing it again.
        EXPECT_VRIX_FAIL(c.io.comp.encrypt(&key, &ivb, &rb, &shb), VRIX_ERR_SAFETY);
        EXPECT_VRIX_OK(c.io.comp.encrypt(&key, &ivb, &rb, &rb));

        // The same bytes built by hand: MAC over the header and payload (without the explicit
        // IV block), TLS padding, then plain AES-CBC.
        std::string program =
                "import sys, hmac, hashlib\n"
                "h, key, seq, plain = sys.stdin.read().split(',')\n"
                "plain = bytes.fromhex(plain); payload = plain[16:]\n"
                "hdr = bytes.fromhex(seq) + bytes([23, 3, 3]) + len(payload).to_bytes(2, 'big')\n"
                "mac = hmac.new(bytes.fromhex(key), hdr + payload, getattr(hashlib, h)).digest()\n"
                "body = plain + mac\n"
                "pad = 15 - len(body) % 16\n"
                "print((body + bytes([pad] * (pad + 1))).hex())\n";
        // The MAC covers a length of 50, not 66, because the explicit IV block is encrypted but
        // not authenticated. With SHA-1 the body has 86 bytes, so the padding value is 15 - 6 = 9,
        // written ten times to reach 96. With SHA-256 it is 13, written fourteen times to reach
        // 112.
        std::string expected_plain = split_lines(run_python(
                program, std::string(tc.hash) + "," + to_hex(mac_key) + "," + to_hex(seq, 8) + "," + to_hex(plain)))[0];
        // The python program has already padded its output, so openssl encrypts whole blocks and
        // must reproduce the record exactly.
        EXPECT_EQ(to_hex(rec), openssl_enc(tc.openssl_name, k, iv, from_hex(expected_plain)));

        // Decrypting checks MAC and padding inside the one pass.
        vrix_session_key dec = {};
        ASSERT_EQ(vrix_session_key_alloc(&dec), 0);
        ASSERT_EQ(c.init(&dec), 0);
        ASSERT_EQ(c.set_decryption_key(&dec, &kb), 0);
        ASSERT_EQ(c.io.comp.set_mac_write_key(&dec, mac_key.data(), mac_len), 0);
        int mac_size = 0;
        // When decrypting, the length passed is that of the whole encrypted record, since the
        // payload length is not known until the padding has been read. The value returned is then
        // the MAC size alone, without padding.
        ASSERT_EQ(c.io.comp.initial_hmac(&dec, seq, 23, 0x0303, (uint16_t) total, &mac_size), 0);
        EXPECT_EQ((uint32_t) mac_size, mac_len);
        std::vector<uint8_t> back(total);
        vrix_blob bb = view(back);
        EXPECT_VRIX_OK(c.io.comp.decrypt(&dec, &ivb, &rb, &bb));
        // The explicit IV block is consumed; the payload, MAC and padding follow it.
        EXPECT_EQ(to_hex(back).substr(32), expected_plain.substr(32));

        // A changed byte in the payload fails the MAC check inside the same pass.
        std::vector<uint8_t> tampered(rec);
        // Byte 20 lies in the second 16-byte block, past the explicit IV. Changing it garbles that
        // block on decryption and flips one bit in the block after it.
        tampered[20] ^= 0x01;
        vrix_blob tb = view(tampered);
        // The MAC state has to be prepared again for every record, even with the same sequence
        // number. Without this call the failure below could come from stale state and not from the
        // changed byte.
        ASSERT_EQ(c.io.comp.initial_hmac(&dec, seq, 23, 0x0303, (uint16_t) total, &mac_size), 0);
        EXPECT_VRIX_FAIL(c.io.comp.decrypt(&dec, &ivb, &tb, &bb), VRIX_ERR_DECRYPT);

        // TLS 1.1 and later need room for the explicit IV: a length below 16 is refused.
        EXPECT_VRIX_FAIL(c.io.comp.initial_hmac(&key, seq, 23, 0x0302, 15, &extra), VRIX_ERR_INITIAL_HMAC);
        EXPECT_VRIX_OK(c.destroy_key(&dec));
        EXPECT_VRIX_OK(vrix_session_key_free(&dec));
        EXPECT_VRIX_OK(c.destroy_key(&key));
    }
    std::vector<uint8_t> k32(32);
    vrix_blob b32 = view(k32);
    EXPECT_VRIX_FAIL(vrix_aes128_sha.set_encryption_key(&key, &b32), VRIX_ERR_SAFETY);
}

TEST_F(VrixCipher, SessionKeyAndCryptoFreeAreIdempotent)
{
    // The fixture's key is already allocated: a second allocation is refused and keeps both contexts.
    EVP_CIPHER_CTX *cipher_ctx = key.evp_cipher_ctx;
    EXPECT_VRIX_FAIL(vrix_session_key_alloc(&key), VRIX_ERR_SAFETY);
    EXPECT_EQ(key.evp_cipher_ctx, cipher_ctx);
    EXPECT_VRIX_OK(vrix_session_key_free(&key));
    // The second call succeeds because the first leaves no context behind to be freed twice.
    EXPECT_VRIX_OK(vrix_session_key_free(&key));
    // A freed key can be allocated again. This also leaves TearDown with a live key to free, as in
    // the other tests.
    EXPECT_VRIX_OK(vrix_session_key_alloc(&key));

    // The buffer comes from the crypto library's allocator because it is to be released by the
    // matching free.
    uint8_t *buffer = static_cast<uint8_t *>(OPENSSL_malloc(32));
    ASSERT_NE(buffer, nullptr);
    // The function takes the address of the pointer so that it can clear it. That is what makes
    // the repeated call below harmless, and a null address is accepted as well.
    EXPECT_VRIX_OK(vrix_crypto_free(&buffer));
    EXPECT_EQ(buffer, nullptr);
    EXPECT_VRIX_OK(vrix_crypto_free(&buffer));
    EXPECT_VRIX_OK(vrix_crypto_free(nullptr));
}

}  // namespace

}  // namespace cipher_test
