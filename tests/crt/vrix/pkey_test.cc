/*
 * Checks vrix key handling against two independent judges, the openssl command and the linked
 * crypto library: signatures, RSA encryption, key matching, ML-DSA, certificate parsing and
 * library version checks. Suite setup makes one set of keys and certificates on disk, and the
 * tests share it through g_keys. The fixture's loaders read those files into slots of keys_ and
 * lend out pointers, while its sign and verify helpers hash a message with SHA-256 and pass the
 * state on. TearDown frees the slots after each test, so a test must not free or keep a borrowed
 * key.
 */
#include <openssl/evp.h>
#include <openssl/nid.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "oracle.h"
#include "tls_fixture.h"
#include "vrix/vrix_certificate.h"
#include "vrix/vrix_fips.h"
#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_libcrypto.h"
#include "vrix/vrix_mem.h"
#include "vrix/vrix_pkey.h"
#include "vrix/vrix_security_policy.h"
#include "vrix/vrix_signature_scheme.h"
#include "vrix/vrix_stuffer.h"
#include "TempFolder.h"

namespace {

// A file that can't be opened gives an empty vector and no error, so a failed openssl command
// shows up later, when the empty bytes are parsed.
std::vector<uint8_t> read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Keys and self-signed certificates made by the openssl command once for the whole suite.
class KeyFiles {
public:
    OmbrelTest::TempFolder folder{"vrix-keys-"};  // removed with all it holds when the object goes
    // Must be set before the first call to path(), which builds on it.
    std::string dir;
    // Each name becomes the stem of four files (.pem, .der, .pub, .crt.der) and the certificate's
    // common name. "rsa2" has the same type and size as "rsa", so a mismatch between them can come
    // only from the key itself.
    std::map<std::string, std::string> genpkey = {
        { "rsa", "-algorithm RSA -pkeyopt rsa_keygen_bits:2048" },
        { "rsa2", "-algorithm RSA -pkeyopt rsa_keygen_bits:2048" },
        { "rsapss", "-algorithm RSA-PSS -pkeyopt rsa_keygen_bits:2048" },
        { "p256", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256" },
        { "p384", "-algorithm EC -pkeyopt ec_paramgen_curve:P-384" },
        { "p521", "-algorithm EC -pkeyopt ec_paramgen_curve:P-521" },
    };

    KeyFiles()
    {
        dir = folder.string();
        for (const auto &[name, args] : genpkey) {
            const std::string key = path(name + ".pem");
            // The PEM file has to come first because the three commands after it read it. Key
            // generation prints progress on stderr, which is dropped here.
            run_command("openssl genpkey " + args + " -out " + key + " 2>/dev/null");
            // The DER form is what private_key() loads; the .pub file below serves the openssl
            // command when it verifies or encrypts.
            run_command("openssl pkey -in " + key + " -outform DER -out " + path(name + ".der"));
            run_command("openssl pkey -in " + key + " -pubout -out " + path(name + ".pub"));
            // The certificate digest follows the curve: SHA-384 for p384, SHA-512 for p521, and
            // SHA-256 for the rest. CertificateParsingAndSummary expects exactly these, so change
            // both together.
            const std::string digest = name == "p384" ? " -sha384" : name == "p521" ? " -sha512" : " -sha256";
            run_command("openssl req -x509 -new -key " + key + digest + " -subj /CN=" + name
                        + " -days 30 -outform DER -out " + path(name + ".crt.der") + " 2>/dev/null");
        }
    }
    std::string path(const std::string &name) const { return dir + "/" + name; }
};

// A pointer rather than an object, so that the slow key generation waits for suite setup instead
// of running at program start. Null outside the suite.
KeyFiles *g_keys = nullptr;

class Keys : public TlsTest {
protected:
    static void SetUpTestSuite()
    {
        // Reset to null by the suite teardown, so a repeated run of the suite in one process makes
        // a fresh set of files.
        if (g_keys == nullptr) {
            g_keys = new KeyFiles();
        }
    }
    static void TearDownTestSuite()
    {
        delete g_keys;
        g_keys = nullptr;
    }

    void TearDown() override
    {
        // Covers slots whose load failed as well, since a slot is added before its key is parsed.
        for (auto &k : keys_) {
            EXPECT_VRIX_OK(vrix_pkey_free(&k));
        }
        TlsTest::TearDown();
    }

    // The returned pointer aims into keys_ and is good until TearDown. A failed load is only
    // recorded, and the pointer comes back all the same, so later checks in the test may fail as a
    // consequence.
    vrix_pkey *private_key(const std::string &name)
    {
        auto der = read_file(g_keys->path(name + ".der"));
        vrix_blob blob = { der.data(), static_cast<uint32_t>(der.size()), 0, 0 };
        keys_.emplace_back();
        vrix_pkey *key = &keys_.back();
        EXPECT_VRIX_OK(vrix_pkey_zero_init(key));
        // The type is passed as unknown so that one helper can load RSA, RSA-PSS and EC keys
        // alike.
        EXPECT_VRIX_OK(vrix_asn1der_to_private_key(key, &blob, VRIX_PKEY_TYPE_UNKNOWN)) << name;
        return key;
    }

    // Takes the key out of the certificate, not the .pub file, so each call also exercises
    // certificate decoding. A caller that passes type gets the key type found there.
    vrix_pkey *public_key(const std::string &name, int *type = nullptr)
    {
        auto der = read_file(g_keys->path(name + ".crt.der"));
        vrix_blob blob = { der.data(), static_cast<uint32_t>(der.size()), 0, 0 };
        keys_.emplace_back();
        vrix_pkey *key = &keys_.back();
        // Neither a valid type (0 to 3) nor the -1 used for no type, so an output that was left
        // unwritten can be told apart.
        int t = -2;
        EXPECT_VRIX_OK(vrix_asn1der_to_public_key_and_type(key, &t, &blob)) << name;
        if (type != nullptr) {
            *type = t;
        }
        return key;
    }

    // The digest comes from the openssl command, so it does not depend on the vrix hash code under
    // test. The message stands between single quotes in a shell command and must not contain one
    // itself. With -r the hex comes first on the line, and 64 hex characters are the 32 bytes of
    // SHA-256.
    static std::vector<uint8_t> sha256(const std::string &message)
    {
        return from_hex(run_command("printf '%s' '" + message + "' | openssl dgst -sha256 -r | cut -c1-64"));
    }

    // Leaves the state open, ready for signing or verifying, and the caller must free it. It
    // returns void because the ASSERT macros need that; a failed one leaves only this helper, not
    // the calling test.
    static void hash_message(vrix_hash_state *state, vrix_hash_algorithm alg, const std::string &message)
    {
        ASSERT_EQ(vrix_hash_new(state), 0);
        ASSERT_EQ(vrix_hash_init(state, alg), 0);
        ASSERT_EQ(vrix_hash_update(state, message.data(), static_cast<uint32_t>(message.size())), 0);
    }

    std::vector<uint8_t> sign(vrix_pkey *key, vrix_signature_algorithm alg, const std::string &message)
    {
        vrix_hash_state state = {};
        hash_message(&state, VRIX_HASH_SHA256, message);
        // Ample room for the key types used here: an RSA-2048 signature takes 256 bytes. The
        // blob's size goes in as the room available and comes back as the length written, which is
        // why the vector is cut to it below.
        std::vector<uint8_t> sig(1024);
        vrix_blob blob = { sig.data(), static_cast<uint32_t>(sig.size()), 0, 0 };
        EXPECT_VRIX_OK(vrix_pkey_sign(key, alg, &state, &blob));
        EXPECT_EQ(vrix_hash_free(&state), 0);
        sig.resize(blob.size);
        return sig;
    }

    // Returns the raw result so that callers can expect success or a given error. The signature is
    // taken by value because the blob needs a writable pointer.
    int verify(vrix_pkey *key, vrix_signature_algorithm alg, const std::string &message, std::vector<uint8_t> sig)
    {
        vrix_hash_state state = {};
        hash_message(&state, VRIX_HASH_SHA256, message);
        vrix_blob blob = { sig.data(), static_cast<uint32_t>(sig.size()), 0, 0 };
        int rc = vrix_pkey_verify(key, alg, &state, &blob);
        EXPECT_EQ(vrix_hash_free(&state), 0);
        return rc;
    }

    // Must never grow past its reserved capacity: the loaders hand out pointers to elements, and a
    // reallocation would leave the earlier ones dangling.
    std::vector<vrix_pkey> keys_ = std::vector<vrix_pkey>();

public:
    // The hungriest test here, SignaturesAgreeWithOpenssl, takes 12 slots: six cases with a
    // private and a public key each. Raise the number before a test needs more than 32.
    Keys() { keys_.reserve(32); }
};

struct SignCase {
    const char *key;
    vrix_signature_algorithm alg;
    // Appended straight after "digest:sha256" on the command line, so a value that isn't empty
    // must begin with a space.
    const char *pkeyopts;
};

TEST_F(Keys, SignaturesAgreeWithOpenssl)
{
    // The plain RSA key is tried with both paddings, the RSA-PSS key with PSS only. The PSS rows
    // fix the salt at the digest's length, 32 bytes for SHA-256, so openssl refuses a vrix
    // signature with another salt length.
    const SignCase cases[] = {
        { "rsa", VRIX_SIGNATURE_RSA, "" },
        { "rsa", VRIX_SIGNATURE_RSA_PSS_RSAE, " -pkeyopt rsa_padding_mode:pss -pkeyopt rsa_pss_saltlen:digest" },
        { "rsapss", VRIX_SIGNATURE_RSA_PSS_PSS, " -pkeyopt rsa_padding_mode:pss -pkeyopt rsa_pss_saltlen:digest" },
        { "p256", VRIX_SIGNATURE_ECDSA, "" },
        { "p384", VRIX_SIGNATURE_ECDSA, "" },
        { "p521", VRIX_SIGNATURE_ECDSA, "" },
    };
    const std::string message = "the handshake transcript";
    // pkeyutl works on a finished digest here, not on the message, so both openssl directions
    // share this file.
    const std::string digest_file = write_temp_file(sha256(message));
    for (const SignCase &c : cases) {
        SCOPED_TRACE(c.key);
        vrix_pkey *priv = private_key(c.key);
        vrix_pkey *pub = public_key(c.key);
        // Ours, checked by openssl.
        const std::string sig_file = write_temp_file(sign(priv, c.alg, message));
        const std::string verdict = run_command("openssl pkeyutl -verify -pubin -inkey " + g_keys->path(std::string(c.key) + ".pub")
                                                + " -in " + digest_file + " -sigfile " + sig_file
                                                + " -pkeyopt digest:sha256" + c.pkeyopts);
        // Success is read from the printed text, because run_command hands back output.
        EXPECT_NE(verdict.find("Signature Verified Successfully"), std::string::npos) << verdict;
        // Openssl's, checked by us; a changed message is refused.
        const std::string theirs = g_keys->path("theirs.sig");
        // Overwrites the same file in each round, so it must be read before the next case starts.
        // It lies in the key folder and goes away with it, unlike the temporary files unlinked
        // below.
        run_command("openssl pkeyutl -sign -inkey " + g_keys->path(std::string(c.key) + ".pem") + " -in " + digest_file
                    + " -out " + theirs + " -pkeyopt digest:sha256" + c.pkeyopts);
        EXPECT_VRIX_OK(verify(pub, c.alg, message, read_file(theirs)));
        EXPECT_VRIX_FAIL(verify(pub, c.alg, message + ".", read_file(theirs)), VRIX_ERR_VERIFY_SIGNATURE);
        EXPECT_VRIX_OK(vrix_pkey_match(pub, priv));
        unlink(sig_file.c_str());
    }
    unlink(digest_file.c_str());
}

// In FIPS mode the crypto library finishes the digest itself while signing and verifying.
TEST_F(Keys, FipsModeSignsThroughTheDigestContext)
{
    // The switch names no key or connection, so it holds for whatever runs next. It has to be off
    // again when the test ends, or later tests would run in FIPS mode.
    ASSERT_EQ(vrix_fips_set_mode_for_test(true), 0);
    const std::string message = "fips transcript";
    // The third field stays empty because no openssl command runs in this test.
    for (const SignCase &c : { SignCase { "rsa", VRIX_SIGNATURE_RSA_PSS_RSAE, "" }, SignCase { "p384", VRIX_SIGNATURE_ECDSA, "" } }) {
        SCOPED_TRACE(c.key);
        vrix_pkey *priv = private_key(c.key);
        vrix_pkey *pub = public_key(c.key);
        auto sig = sign(priv, c.alg, message);
        EXPECT_FALSE(sig.empty());
        EXPECT_VRIX_OK(verify(pub, c.alg, message, sig));
        EXPECT_VRIX_FAIL(verify(pub, c.alg, message + "!", sig), VRIX_ERR_VERIFY_SIGNATURE);
        // Outside FIPS mode the same signature verifies too.
        ASSERT_EQ(vrix_fips_set_mode_for_test(false), 0);
        EXPECT_VRIX_OK(verify(pub, c.alg, message, sig));
        // Back on for the next key; the call after the loop turns it off for good.
        ASSERT_EQ(vrix_fips_set_mode_for_test(true), 0);
    }
    ASSERT_EQ(vrix_fips_set_mode_for_test(false), 0);
}

TEST_F(Keys, RsaKeyExchangeEncryption)
{
    vrix_pkey *priv = private_key("rsa");
    vrix_pkey *pub = public_key("rsa");
    uint32_t size = 0;
    EXPECT_VRIX_OK(vrix_pkey_size(pub, &size));
    // 2048 bits are 256 bytes, the length of each RSA ciphertext below.
    EXPECT_EQ(size, 256u);

    // Ours to openssl: 48 bytes of premaster secret.
    std::vector<uint8_t> secret(48);
    for (size_t i = 0; i < secret.size(); i++) {
        // Gives 3, 10, 17 and so on, wrapping at 256: the last byte is 47 * 7 + 3 = 332, stored as
        // 76. All 48 values differ, so a shifted or swapped byte can't go unnoticed.
        secret[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    std::vector<uint8_t> cipher(256);
    vrix_blob in = { secret.data(), 48, 0, 0 };
    vrix_blob out = { cipher.data(), 256, 0, 0 };
    EXPECT_VRIX_OK(vrix_pkey_encrypt(pub, &in, &out));
    const std::string cipher_file = write_temp_file(cipher);
    // The plaintext is binary, so it is turned into hex before it passes through a string. Without
    // -v, od would fold repeated lines into an asterisk.
    const std::string plain = run_command("openssl pkeyutl -decrypt -inkey " + g_keys->path("rsa.pem") + " -in "
                                          + cipher_file + " | od -An -v -tx1 | tr -d ' \\n'");
    EXPECT_EQ(plain, to_hex(secret));

    // Openssl's to ours.
    const std::string secret_file = write_temp_file(secret);
    const std::string theirs = g_keys->path("theirs.bin");
    run_command("openssl pkeyutl -encrypt -pubin -inkey " + g_keys->path("rsa.pub") + " -in " + secret_file + " -out "
                + theirs);
    auto their_cipher = read_file(theirs);
    std::vector<uint8_t> recovered(48);
    in = { their_cipher.data(), static_cast<uint32_t>(their_cipher.size()), 0, 0 };
    // The size set here tells the decryption how long the secret must be.
    out = { recovered.data(), 48, 0, 0 };
    EXPECT_VRIX_OK(vrix_pkey_decrypt(priv, &in, &out));
    EXPECT_EQ(recovered, secret);

    // Broken padding: success all the same, with 48 random bytes.
    std::vector<uint8_t> block(256, 0x5A);
    // A leading zero keeps the block, read as a number, below the modulus, which raw RSA requires.
    block[0] = 0x00;
    block[1] = 0x01;  // a signature block, not an encryption block
    const std::string block_file = write_temp_file(block);
    // Padding mode none encrypts the block as it stands; the default mode would wrap it in valid
    // padding and the failure would never occur.
    run_command("openssl pkeyutl -encrypt -pubin -inkey " + g_keys->path("rsa.pub")
                + " -pkeyopt rsa_padding_mode:none -in " + block_file + " -out " + theirs);
    their_cipher = read_file(theirs);
    std::vector<uint8_t> first(48, 0), second(48, 0);
    in = { their_cipher.data(), static_cast<uint32_t>(their_cipher.size()), 0, 0 };
    out = { first.data(), 48, 0, 0 };
    EXPECT_VRIX_OK(vrix_pkey_decrypt(priv, &in, &out));
    // The same ciphertext is decrypted again into a second buffer, to compare the two substitutes.
    out = { second.data(), 48, 0, 0 };
    EXPECT_VRIX_OK(vrix_pkey_decrypt(priv, &in, &out));
    EXPECT_EQ(out.size, 48u);
    // Two answers for one ciphertext show that the bytes are drawn anew on each call. Equal ones
    // by chance would take 48 matching random bytes.
    EXPECT_NE(first, second);
    // The last 48 bytes of the block are all 0x5A, so this shows that the badly padded content
    // itself does not leak out.
    EXPECT_NE(first, std::vector<uint8_t>(48, 0x5A));

    // A wrong expected length is a padding failure too, not an error.
    std::vector<uint8_t> longer(47);
    in = { their_cipher.data(), static_cast<uint32_t>(their_cipher.size()), 0, 0 };
    out = { longer.data(), 47, 0, 0 };
    EXPECT_VRIX_OK(vrix_pkey_decrypt(priv, &in, &out));

    // Only RSA keys encrypt; the output must be exactly the key size.
    vrix_pkey *ec = public_key("p256");
    // Room for a full 256 bytes, so the refusal comes from the key type and not from the size.
    out = { cipher.data(), 256, 0, 0 };
    in = { secret.data(), 48, 0, 0 };
    EXPECT_VRIX_FAIL(vrix_pkey_encrypt(ec, &in, &out), VRIX_ERR_UNIMPLEMENTED);
    // One byte short of the key size.
    out = { cipher.data(), 255, 0, 0 };
    EXPECT_VRIX_FAIL(vrix_pkey_encrypt(pub, &in, &out), VRIX_ERR_ENCRYPT);
    for (const auto &f : { cipher_file, secret_file, block_file }) {
        unlink(f.c_str());
    }
}

TEST_F(Keys, MismatchesAndBadInput)
{
    vrix_pkey *rsa = private_key("rsa");
    // Three kinds of mismatch in turn: another key type, the same type and size with another key,
    // and the same type on another curve.
    EXPECT_VRIX_FAIL(vrix_pkey_match(public_key("p256"), rsa), VRIX_ERR_KEY_MISMATCH);
    EXPECT_VRIX_FAIL(vrix_pkey_match(public_key("rsa2"), rsa), VRIX_ERR_KEY_MISMATCH);
    EXPECT_VRIX_FAIL(vrix_pkey_match(public_key("p384"), private_key("p256")), VRIX_ERR_KEY_MISMATCH);
    EXPECT_VRIX_FAIL(vrix_pkey_match(nullptr, rsa), VRIX_ERR_NULL);

    // A DER key with a byte after it, and bytes that are no key at all.
    auto der = read_file(g_keys->path("rsa.der"));
    // The decoder must use up the whole buffer, so even a single extra zero byte is refused.
    der.push_back(0);
    vrix_blob blob = { der.data(), static_cast<uint32_t>(der.size()), 0, 0 };
    vrix_pkey key = {};
    EXPECT_VRIX_FAIL(vrix_asn1der_to_private_key(&key, &blob, VRIX_PKEY_TYPE_RSA), VRIX_ERR_DECODE_PRIVATE_KEY);
    EXPECT_EQ(key.pkey, nullptr);
    // Only the start of the key remains, and its outer DER length promises far more than ten
    // bytes.
    blob.size = 10;
    EXPECT_VRIX_FAIL(vrix_asn1der_to_private_key(&key, &blob, VRIX_PKEY_TYPE_RSA), VRIX_ERR_DECODE_PRIVATE_KEY);

    // An ECDSA signature checked with an RSA key; a signature that does not fit its room.
    const std::string message = "m";
    auto ecdsa_sig = sign(private_key("p256"), VRIX_SIGNATURE_ECDSA, message);
    // The algorithm is held against the key type, which gives a different error from a signature
    // that merely fails to verify.
    EXPECT_VRIX_FAIL(verify(public_key("rsa"), VRIX_SIGNATURE_ECDSA, message, ecdsa_sig),
                     VRIX_ERR_INVALID_SIGNATURE_ALGORITHM);
    vrix_hash_state state = {};
    hash_message(&state, VRIX_HASH_SHA256, message);
    std::vector<uint8_t> small(255);
    // An RSA-2048 signature needs 256 bytes, one more than this.
    vrix_blob room = { small.data(), 255, 0, 0 };
    EXPECT_VRIX_FAIL(vrix_pkey_sign(rsa, VRIX_SIGNATURE_RSA, &state, &room), VRIX_ERR_SIZE_MISMATCH);
    EXPECT_EQ(vrix_hash_free(&state), 0);

    // Types.
    int type = 7;
    EXPECT_VRIX_FAIL(vrix_signature_algorithm_get_pkey_type(VRIX_SIGNATURE_ANONYMOUS, &type),
                     VRIX_ERR_INVALID_SIGNATURE_ALGORITHM);
    EXPECT_EQ(type, -1);
    // Plain RSA and RSA_PSS_RSAE share type 0 since both use an ordinary RSA key, while
    // RSA_PSS_PSS has a type of its own. The bare numbers pin the constants' values.
    const std::vector<std::pair<vrix_signature_algorithm, int>> types = {
        { VRIX_SIGNATURE_RSA, 0 }, { VRIX_SIGNATURE_RSA_PSS_RSAE, 0 }, { VRIX_SIGNATURE_ECDSA, 1 },
        { VRIX_SIGNATURE_RSA_PSS_PSS, 2 }, { VRIX_SIGNATURE_MLDSA, 3 },
    };
    for (const auto &[alg, expected] : types) {
        EXPECT_VRIX_OK(vrix_signature_algorithm_get_pkey_type(alg, &type));
        EXPECT_EQ(type, expected);
    }
    int cert_type = -2;
    public_key("rsapss", &cert_type);
    EXPECT_EQ(cert_type, VRIX_PKEY_TYPE_RSA_PSS);
    public_key("p521", &cert_type);
    EXPECT_EQ(cert_type, VRIX_PKEY_TYPE_ECDSA);
    // Valid types run from 0 to 3, so these are one below, one above and one far outside.
    for (int bad : { -1, 4, 99 }) {
        EXPECT_VRIX_FAIL(vrix_pkey_setup_for_type(&key, bad), VRIX_ERR_CERT_TYPE_UNSUPPORTED);
    }
    // After the failed loads and setups the key still holds nothing, and the check reports that as
    // a null error.
    EXPECT_VRIX_FAIL(vrix_pkey_check_key_exists(&key), VRIX_ERR_NULL);
    EXPECT_VRIX_OK(vrix_pkey_free(nullptr));
}

// Keys are generated in the process through the crypto library instead of coming from KeyFiles.
// For each parameter set one slot gets the full key and another only the public half.
TEST_F(Keys, MldsaKeysSignVerifyAndMatch)
{
    for (int nid : { NID_ML_DSA_44, NID_ML_DSA_65, NID_ML_DSA_87 }) {
        SCOPED_TRACE(nid);
        EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_PQDSA, nullptr);
        ASSERT_NE(ctx, nullptr);
        ASSERT_EQ(EVP_PKEY_CTX_pqdsa_set_params(ctx, nid), 1);
        ASSERT_EQ(EVP_PKEY_keygen_init(ctx), 1);
        EVP_PKEY *generated = nullptr;
        ASSERT_EQ(EVP_PKEY_keygen(ctx, &generated), 1);
        EVP_PKEY_CTX_free(ctx);
        uint8_t raw[VRIX_MLDSA_MAX_PUBLIC_KEY_LEN];
        // Goes in as the size of the buffer, which fits the largest set, and comes back as the
        // true length for this one.
        size_t raw_len = sizeof raw;
        ASSERT_EQ(EVP_PKEY_get_raw_public_key(generated, raw, &raw_len), 1);
        keys_.emplace_back();
        vrix_pkey *priv = &keys_.back();
        ASSERT_EQ(vrix_pkey_setup_for_type(priv, VRIX_PKEY_TYPE_MLDSA), 0);
        // Ownership passes to the slot: TearDown frees the generated key through vrix_pkey_free,
        // so it must not be freed here.
        priv->pkey = generated;
        keys_.emplace_back();
        vrix_pkey *pub = &keys_.back();
        ASSERT_EQ(vrix_pkey_setup_for_type(pub, VRIX_PKEY_TYPE_MLDSA), 0);
        // Rebuilt from the raw public bytes, so verification and matching can't lean on the
        // private half.
        pub->pkey = EVP_PKEY_pqdsa_new_raw_public_key(nid, raw, raw_len);
        ASSERT_NE(pub->pkey, nullptr);

        // The order matters: the state is started with SHAKE256, then vrix_pkey_init_hash prepares
        // it for the key, and only then does the message go in. The key's size serves as the room
        // for the signature. EXPECT is used throughout, as ASSERT can't return from a lambda that
        // yields a value.
        auto sign_ml = [&](const std::string &m) {
            vrix_hash_state state = {};
            EXPECT_EQ(vrix_hash_new(&state), 0);
            EXPECT_EQ(vrix_hash_init(&state, VRIX_HASH_SHAKE256), 0);
            EXPECT_VRIX_OK(vrix_pkey_init_hash(priv, VRIX_SIGNATURE_MLDSA, &state));
            EXPECT_EQ(vrix_hash_update(&state, m.data(), static_cast<uint32_t>(m.size())), 0);
            uint32_t size = 0;
            EXPECT_VRIX_OK(vrix_pkey_size(priv, &size));
            std::vector<uint8_t> sig(size);
            vrix_blob blob = { sig.data(), size, 0, 0 };
            EXPECT_VRIX_OK(vrix_pkey_sign(priv, VRIX_SIGNATURE_MLDSA, &state, &blob));
            EXPECT_EQ(vrix_hash_free(&state), 0);
            sig.resize(blob.size);
            return sig;
        };
        auto verify_ml = [&](const std::string &m, std::vector<uint8_t> sig) {
            vrix_hash_state state = {};
            EXPECT_EQ(vrix_hash_new(&state), 0);
            EXPECT_EQ(vrix_hash_init(&state, VRIX_HASH_SHAKE256), 0);
            // Prepared from the public key, while signing used the private one; both must bring
            // the state to the same point or the signature would not verify.
            EXPECT_VRIX_OK(vrix_pkey_init_hash(pub, VRIX_SIGNATURE_MLDSA, &state));
            EXPECT_EQ(vrix_hash_update(&state, m.data(), static_cast<uint32_t>(m.size())), 0);
            vrix_blob blob = { sig.data(), static_cast<uint32_t>(sig.size()), 0, 0 };
            int rc = vrix_pkey_verify(pub, VRIX_SIGNATURE_MLDSA, &state, &blob);
            EXPECT_EQ(vrix_hash_free(&state), 0);
            return rc;
        };
        auto sig = sign_ml("certificate verify");
        // The signature is a pure ML-DSA signature over the message itself: the crypto
        // library's own message interface accepts it.
        EVP_PKEY_CTX *vctx = EVP_PKEY_CTX_new(pub->pkey, nullptr);
        ASSERT_NE(vctx, nullptr);
        EVP_MD_CTX *md = EVP_MD_CTX_new();
        // No digest is named, because ML-DSA takes the whole message and does its own hashing.
        ASSERT_EQ(EVP_DigestVerifyInit(md, nullptr, nullptr, nullptr, pub->pkey), 1);
        const std::string m = "certificate verify";
        EXPECT_EQ(EVP_DigestVerify(md, sig.data(), sig.size(), reinterpret_cast<const uint8_t *>(m.data()), m.size()), 1);
        EVP_MD_CTX_free(md);
        EVP_PKEY_CTX_free(vctx);
        EXPECT_VRIX_OK(verify_ml("certificate verify", sig));
        // Only the last letter differs.
        EXPECT_VRIX_FAIL(verify_ml("certificate verifz", sig), VRIX_ERR_VERIFY_SIGNATURE);
        EXPECT_VRIX_OK(vrix_pkey_match(pub, priv));

        // The representative needs a fresh state.
        vrix_hash_state used = {};
        ASSERT_EQ(vrix_hash_new(&used), 0);
        ASSERT_EQ(vrix_hash_init(&used, VRIX_HASH_SHAKE256), 0);
        ASSERT_EQ(vrix_hash_update(&used, "x", 1), 0);
        // The byte already hashed would stand ahead of the key's own prefix and change the result,
        // so a state that has taken in data is refused.
        EXPECT_VRIX_FAIL(vrix_mldsa_init_mu_hash(&used, pub), VRIX_ERR_HASH_NOT_READY);
        EXPECT_EQ(vrix_hash_free(&used), 0);
    }
}

TEST_F(Keys, CertificateParsingAndSummary)
{
    auto der = read_file(g_keys->path("p384.crt.der"));
    const size_t length = der.size();
    struct Trail {
        size_t zeros;
        bool ok;
    };
    // Up to three zero bytes after the certificate are tolerated and four are not; the cases sit
    // on both sides of that limit.
    for (const Trail &t : { Trail { 0, true }, Trail { 3, true }, Trail { 4, false } }) {
        std::vector<uint8_t> bytes = der;
        bytes.resize(length + t.zeros, 0);
        vrix_blob blob = { bytes.data(), static_cast<uint32_t>(bytes.size()), 0, 0 };
        X509 *cert = nullptr;
        if (t.ok) {
            EXPECT_VRIX_OK(vrix_openssl_x509_parse(&blob, &cert));
        } else {
            EXPECT_VRIX_FAIL(vrix_openssl_x509_parse(&blob, &cert), VRIX_ERR_DECODE_CERTIFICATE);
            // A refused certificate is freed by the parser: callers such as the chain reader
            // return on the error without freeing what they were handed.
            EXPECT_EQ(cert, nullptr);
        }
        // Freeing null does nothing, so this line suits both the accepted and the refused case.
        X509_free(cert);
        cert = nullptr;
        // The variant without the length check takes the same bytes, even with four zeros at the
        // end.
        EXPECT_VRIX_OK(vrix_openssl_x509_parse_without_length_validation(&blob, &cert));
        X509_free(cert);
    }
    // Cuts the certificate off after 20 bytes.
    vrix_blob blob = { der.data(), 20, 0, 0 };
    X509 *cert = nullptr;
    EXPECT_VRIX_FAIL(vrix_openssl_x509_parse(&blob, &cert), VRIX_ERR_DECODE_CERTIFICATE);

    // What the summary must report for each certificate. The three EC rows differ in key_nid, so
    // that field tells the curves apart. The RSA-PSS row has digest 0, as that signature
    // identifier alone names no digest.
    struct Expect {
        const char *name;
        int sig_nid;
        int digest_nid;
        int key_nid;
        int bits;
    };
    const Expect expects[] = {
        { "p384", NID_ecdsa_with_SHA384, NID_sha384, 715, 384 },
        { "p256", NID_ecdsa_with_SHA256, NID_sha256, 415, 256 },
        { "p521", NID_ecdsa_with_SHA512, NID_sha512, 716, 521 },
        { "rsa", NID_sha256WithRSAEncryption, NID_sha256, 6, 2048 },
        { "rsapss", NID_rsassaPss, 0, 912, 2048 },
    };
    for (const Expect &e : expects) {
        SCOPED_TRACE(e.name);
        auto bytes = read_file(g_keys->path(std::string(e.name) + ".crt.der"));
        vrix_blob b = { bytes.data(), static_cast<uint32_t>(bytes.size()), 0, 0 };
        // Must stop the test on failure, since the checks below need a parsed certificate.
        ASSERT_EQ(vrix_openssl_x509_parse(&b, &cert), 0);
        vrix_cert_info info = {};
        EXPECT_VRIX_OK(vrix_openssl_x509_get_cert_info(cert, &info));
        EXPECT_EQ(info.signature_nid, e.sig_nid);
        EXPECT_EQ(info.signature_digest_nid, e.digest_nid);
        EXPECT_EQ(info.public_key_nid, e.key_nid);
        EXPECT_EQ(info.public_key_bits, e.bits);
        EXPECT_TRUE(info.self_signed);
        X509_free(cert);
        cert = nullptr;
    }
    EXPECT_VRIX_FAIL(vrix_openssl_x509_get_cert_info(nullptr, nullptr), VRIX_ERR_NULL);
}

TEST_F(Keys, CryptoLibraryProbes)
{
    EXPECT_VRIX_OK(vrix_libcrypto_validate_runtime());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(std::string(vrix_libcrypto_get_version_name()).rfind("KRYPTAL", 0), 0u);
    EXPECT_VRIX_FAIL(vrix_libcrypto_validate_version("OTHERLIB 1.0", 0x10000000ul),
                     VRIX_ERR_LIBCRYPTO_VERSION_NAME_MISMATCH);
    // Shorter than the expected "KRYPTAL", which gives a safety error; the longer wrong name above
    // gives a name mismatch.
    EXPECT_VRIX_FAIL(vrix_libcrypto_validate_version("KRYPT", 0x10000000ul), VRIX_ERR_SAFETY);
    // The name passes here, so the refusal comes from the number alone.
    EXPECT_VRIX_FAIL(vrix_libcrypto_validate_version("KRYPTAL 1", 0x30000000ul),
                     VRIX_ERR_LIBCRYPTO_VERSION_NUMBER_MISMATCH);
    EXPECT_VRIX_FAIL(vrix_libcrypto_validate_version(nullptr, 0), VRIX_ERR_NULL);
    // This value and the next are exact, so they must be updated when the library under test
    // reports new ones.
    EXPECT_EQ(vrix_libcrypto_kryptal_api_version(), 38);
    EXPECT_EQ(vrix_get_openssl_version(), 0x1010107Ful);
    EXPECT_TRUE(vrix_mldsa_is_supported());
}

}  // namespace
