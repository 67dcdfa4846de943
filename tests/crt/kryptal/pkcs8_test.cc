// Encrypted PKCS#8: the PKCS#12 key derivation against a Python reference, keys encrypted by
// the openssl command under every scheme read here and ours read there, and the refusals of
// malformed scheme parameters.

#include <gtest/gtest.h>

#include <openssl/bytestring.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/mem.h>
#include <openssl/nid.h>
#include <openssl/pkcs8.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../../../crt/nvx-crt-cpp/crt/kryptal/crypto/pkcs8/internal.h"
#include "test_util.h"

namespace {

using kryptal_test::Hex;
using kryptal_test::RunCommand;
namespace fs = std::filesystem;

using kryptal_test::ReadFile;

// Writes the bytes unchanged: the binary flag rules out newline translation. The stream closes on
// return, so an openssl command started afterwards sees the whole file.
void WriteFile(const fs::path &path, const std::vector<uint8_t> &data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Runs one shell command and expects exit status 0. The tool's stderr is folded into the captured
// text so that a failure message shows its diagnostics. The ASSERT ends this helper, not the
// calling test, which goes on to its next statement.
void Openssl(const std::string &command) {
  int status = 0;
  std::string out = RunCommand(command + " 2>&1", &status);
  ASSERT_EQ(status, 0) << command << "\n" << out;
}

// Serializes a key to unencrypted PKCS#8 DER for comparison with the .p8 files. CBB_finish hands
// the buffer over to the caller, so it is copied into a vector and then released with
// OPENSSL_free.
std::vector<uint8_t> MarshalPlain(const EVP_PKEY *pkey) {
  CBB cbb;
  uint8_t *der = nullptr;
  size_t len = 0;
  EXPECT_TRUE(CBB_init(&cbb, 0));
  EXPECT_TRUE(EVP_marshal_private_key(&cbb, pkey));
  EXPECT_TRUE(CBB_finish(&cbb, &der, &len));
  std::vector<uint8_t> out(der, der + len);
  OPENSSL_free(der);
  return out;
}

// Decrypts and parses with an explicit password length, so the password need not end in a zero
// byte. The CBS merely points into der, which must live through the call; a temporary argument
// does. The caller owns the returned key and gets null on refusal.
EVP_PKEY *Parse(const std::vector<uint8_t> &der, const char *pass, size_t pass_len) {
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  return PKCS8_parse_encrypted_private_key(&cbs, pass, pass_len);
}

// Holds one folder of generated keys for the whole suite. The tests reuse fixed names such as
// enc.der and ours.der in it and overwrite them on each pass, so a result must be read back before
// the next case runs.
class Pkcs8Test : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. For rsa and ec it leaves a .pem, the input of
  // the openssl encryptions, and a .p8, the same key as plain DER, which is the expected result of
  // the round trips.
  static void SetUpTestSuite() {
    dir_ = new kryptal_test::TempFolder(kryptal_test::TempDir("pkcs8"));
    for (const char *k : {"rsa", "ec"}) {
      std::string gen = std::string(k) == "rsa" ? "-algorithm RSA -pkeyopt rsa_keygen_bits:1024"
                                                : "-algorithm EC -pkeyopt ec_paramgen_curve:P-256";
      Openssl("openssl genpkey " + gen + " -out " + P(std::string(k) + ".pem"));
      // With -nocrypt the output is the bare private key structure, so MarshalPlain can be
      // compared with it byte for byte.
      Openssl("openssl pkcs8 -topk8 -nocrypt -in " + P(std::string(k) + ".pem") +
              " -outform DER -out " + P(std::string(k) + ".p8"));
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
  }
  // Dereferences dir_, so it works just between SetUpTestSuite and TearDownTestSuite.
  static std::string P(const std::string &name) { return (*dir_ / name).string(); }
  static kryptal_test::TempFolder *dir_;
};
kryptal_test::TempFolder *Pkcs8Test::dir_ = nullptr;

// Derives each case twice, here and in the Python script, and compares hex. The lengths make the
// derivation produce partial and multiple digest blocks: 100 bytes are five SHA-1 digests of 20,
// and 77 bytes are two SHA-256 digests of 32 plus 13 bytes of a third.
TEST(Pkcs12KeyGen, MatchesReference) {
  const std::string ref = std::string(SOURCE_DIR) + "/pkcs12_kdf_ref.py";
  struct Case {
    const char *hash;
    const EVP_MD *md;
    const char *pass;  // null: no password
    // One case's 160 hex digits make an 80-byte salt, longer than SHA-256's 64-byte input block,
    // so the salt has to be repeated over two blocks. Another case has no salt at all.
    std::string salt_hex;
    // The PKCS#12 purpose byte: 1 derives a key, 2 an IV and 3 a MAC key, so equal passwords and
    // salts still give unrelated output.
    uint8_t id;
    uint32_t iterations;
    size_t len;
  } cases[] = {
      {"sha1", EVP_sha1(), "smeg", "0a58cf64530d823f", 1, 1, 24},
      {"sha1", EVP_sha1(), "smeg", "0a58cf64530d823f", 2, 1, 8},
      {"sha1", EVP_sha1(), "queeg", "1682c0fc5b3f7ec5", 3, 1000, 20},
      {"sha1", EVP_sha1(), "", "0102030405060708", 1, 3, 100},
      {"sha1", EVP_sha1(), nullptr, "0102030405060708", 1, 3, 100},
      {"sha256", EVP_sha256(), "pässwörd \xe2\x82\xac", std::string(160, 'a'), 1, 7, 77},
      {"sha256", EVP_sha256(), "x", "", 3, 2, 32},
  };
  // Results in the order of the cases. The checks after the loop pick entries 0, 3 and 4 by index,
  // so a case inserted before them shifts what is compared.
  std::vector<std::string> keys;
  for (const Case &c : cases) {
    std::vector<uint8_t> salt = kryptal_test::FromHex(c.salt_hex);
    std::vector<uint8_t> out(c.len);
    // The length is taken by strlen for a real string and is 0 for null, which strlen may not be
    // given. The null pointer itself is passed on, as it is what tells no password from an empty
    // one.
    ASSERT_EQ(pkcs12_key_gen(c.pass, c.pass ? strlen(c.pass) : 0, salt.data(), salt.size(), c.id,
                             c.iterations, c.len, out.data(), c.md),
              1);
    // The password travels as hex so that its non-ASCII bytes survive the shell. A dash stands for
    // null, while an empty password becomes a quoted empty argument.
    std::string pass_hex =
        c.pass ? Hex(reinterpret_cast<const uint8_t *>(c.pass), strlen(c.pass)) : "-";
    int status = 0;
    std::string expected = RunCommand("python3 " + ref + " " + c.hash + " '" + pass_hex + "' '" +
                                          c.salt_hex + "' " + std::to_string(c.id) + " " +
                                          std::to_string(c.iterations) + " " +
                                          std::to_string(c.len),
                                      &status);
    ASSERT_EQ(status, 0);
    // The script's output ends in a newline, hence the one added here.
    EXPECT_EQ(Hex(out) + "\n", expected) << c.hash << " " << (c.pass ? c.pass : "(null)");
    keys.push_back(Hex(out));
  }
  // A null password and an empty one are different passwords.
  EXPECT_NE(keys[3], keys[4]);
  // The known vector of the scheme's test suites.
  EXPECT_EQ(keys[0], "8aaae6297b6cb04642ab5b077851284eb7128f1a2a7fbca3");

  uint8_t out[16];
  ERR_clear_error();
  // These four bytes are one character above U+FFFF. PKCS#12 passwords are turned into two-byte
  // characters, which have no single unit for it, so the derivation fails.
  EXPECT_EQ(pkcs12_key_gen("\xf0\x9f\x98\x80", 4, out, 8, 1, 1, 16, out, EVP_sha1()), 0);
  // The whole packed code is compared, with the library number in the top byte and the reason in
  // the low bits. The queue was cleared just before the call, so the entry comes from that call.
  EXPECT_EQ(ERR_peek_last_error(), 0x13000083u);
  ERR_clear_error();
  // An iteration count of 0 is refused and not treated as a request for a default.
  EXPECT_EQ(pkcs12_key_gen("ok", 2, out, 8, 1, 0, 16, out, EVP_sha1()), 0);
  EXPECT_EQ(ERR_peek_last_error(), 0x13000081u);
  ERR_clear_error();
  // A UTF-8 lead byte whose continuation byte lies beyond the given length of 1, so the password
  // cannot be decoded.
  EXPECT_EQ(pkcs12_key_gen("\xc3", 1, out, 8, 1, 1, 16, out, EVP_sha1()), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), PKCS8_R_INVALID_CHARACTERS);
  ERR_clear_error();
}

// Lets openssl encrypt both keys under each scheme, then reads the result through the CBS parser
// and through the X509_SIG functions. Both routes must reproduce the plain DER exactly.
TEST_F(Pkcs8Test, OpensslKeysDecrypt) {
  struct Case {
    const char *args;
    // RC4 and RC2 sit in OpenSSL's legacy provider. Naming a provider explicitly stops the default
    // one from loading by itself, so both have to be listed.
    const char *providers;
  } cases[] = {
      {"-v2 aes-256-cbc", ""},
      {"-v2 aes-128-cbc", ""},
      {"-v2 des3", ""},
      {"-v2 aes-256-cbc -v2prf hmacWithSHA256", ""},
      {"-v2 aes-192-cbc -v2prf hmacWithSHA1 -iter 5", ""},
      {"-v1 PBE-SHA1-3DES", ""},
      {"-v1 PBE-SHA1-RC4-128", " -provider legacy -provider default"},
      {"-v1 PBE-SHA1-RC2-40", " -provider legacy -provider default"},
  };
  for (const char *key : {"rsa", "ec"}) {
    std::vector<uint8_t> plain = ReadFile(P(std::string(key) + ".p8"));
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(key) + " " + c.args);
      Openssl(std::string("openssl pkcs8 -topk8") + c.providers + " -in " + P(std::string(key) +
              ".pem") + " " + c.args + " -passout pass:pkcs8-pass -outform DER -out " +
              P("enc.der"));
      std::vector<uint8_t> enc = ReadFile(P("enc.der"));
      EVP_PKEY *pkey = Parse(enc, "pkcs8-pass", 10);
      ASSERT_NE(pkey, nullptr);
      // Comparing bytes and not just key values also checks that the key is encoded here as
      // openssl encodes it.
      EXPECT_EQ(MarshalPlain(pkey), plain);
      EVP_PKEY_free(pkey);

      ERR_clear_error();
      // The last letter differs in case. Which step notices depends on the scheme: a block cipher
      // usually shows bad padding, while RC4 has no padding and leaves it to the key parser to
      // reject the garbage. So the test asks for some error, not a particular one.
      EXPECT_EQ(Parse(enc, "pkcs8-pasS", 10), nullptr);
      EXPECT_NE(ERR_peek_last_error(), 0u);

      // The record forms agree.
      const uint8_t *p = enc.data();
      // d2i moves the pointer past what it reads, which is why it gets a copy, p, and not the
      // vector's own pointer.
      X509_SIG *sig = d2i_X509_SIG(nullptr, &p, static_cast<long>(enc.size()));
      ASSERT_NE(sig, nullptr);
      // A count of -1 has the password measured as a C string, here 10 characters as in the Parse
      // call above.
      PKCS8_PRIV_KEY_INFO *p8 = PKCS8_decrypt(sig, "pkcs8-pass", -1);
      ASSERT_NE(p8, nullptr);
      uint8_t *der = nullptr;
      // With der null, i2d allocates the buffer itself, and it has to be released with
      // OPENSSL_free.
      int der_len = i2d_PKCS8_PRIV_KEY_INFO(p8, &der);
      // Checked before der + der_len is formed, since a negative length would give the vector an
      // invalid range.
      ASSERT_GT(der_len, 0);
      EXPECT_EQ(std::vector<uint8_t>(der, der + der_len), plain);
      OPENSSL_free(der);
      PKCS8_PRIV_KEY_INFO_free(p8);
      X509_SIG_free(sig);
    }
  }
  // The last refused password left errors in the queue; they must not reach the next test.
  ERR_clear_error();
}

// The opposite direction: keys encrypted here are opened by openssl and brought back to plain DER,
// then the same bytes are read by the parser of this library.
TEST_F(Pkcs8Test, OursDecryptInOpenssl) {
  struct Case {
    // A nid of -1 selects PBES2, which needs the cipher beside it. The PKCS#12 schemes fix their
    // cipher by the nid, so theirs is null.
    int nid;
    const EVP_CIPHER *cipher;
    const char *providers;
  } cases[] = {
      {-1, EVP_aes_256_cbc(), ""},
      {-1, EVP_aes_128_cbc(), ""},
      {-1, EVP_des_ede3_cbc(), ""},
      {NID_pbeWithSHA1And3_KeyTripleDES_CBC, nullptr, ""},
      {NID_pbeWithSHA1And128BitRC4, nullptr, " -provider legacy -provider default"},
      {NID_pbeWithSHA1And40BitRC2_CBC, nullptr, " -provider legacy -provider default"},
  };
  for (const char *key : {"rsa", "ec"}) {
    std::vector<uint8_t> plain = ReadFile(P(std::string(key) + ".p8"));
    CBS cbs;
    CBS_init(&cbs, plain.data(), plain.size());
    EVP_PKEY *pkey = EVP_parse_private_key(&cbs);
    ASSERT_NE(pkey, nullptr);
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(key) + " " + std::to_string(c.nid));
      CBB cbb;
      uint8_t *der = nullptr;
      size_t len = 0;
      ASSERT_TRUE(CBB_init(&cbb, 0));
      // A null salt of length 0 and an iteration count of 0 ask for the defaults, whose values
      // DefaultsAndPasswords checks.
      ASSERT_EQ(PKCS8_marshal_encrypted_private_key(&cbb, c.nid, c.cipher, "their-pass", 10,
                                                    nullptr, 0, 0, pkey),
                1);
      ASSERT_TRUE(CBB_finish(&cbb, &der, &len));
      std::vector<uint8_t> enc(der, der + len);
      OPENSSL_free(der);
      WriteFile(P("ours.der"), enc);
      Openssl(std::string("openssl pkey") + c.providers + " -inform DER -in " + P("ours.der") +
              " -passin pass:their-pass -out " + P("back.pem"));
      // A second openssl run turns the recovered key into the same unencrypted DER form as the .p8
      // file, so that the bytes are comparable.
      Openssl("openssl pkcs8 -topk8 -nocrypt -in " + P("back.pem") + " -outform DER -out " +
              P("back.der"));
      EXPECT_EQ(ReadFile(P("back.der")), plain);
      EVP_PKEY *back = Parse(enc, "their-pass", 10);
      ASSERT_NE(back, nullptr);
      // EVP_PKEY_cmp gives 1 for equal keys and other values, negative ones included, for the
      // rest, so a plain truth test would not do.
      EXPECT_EQ(EVP_PKEY_cmp(back, pkey), 1);
      EVP_PKEY_free(back);
    }
    EVP_PKEY_free(pkey);
  }
}

TEST_F(Pkcs8Test, DefaultsAndPasswords) {
  std::vector<uint8_t> plain = ReadFile(P("ec.p8"));
  CBS cbs;
  CBS_init(&cbs, plain.data(), plain.size());
  EVP_PKEY *pkey = EVP_parse_private_key(&cbs);
  ASSERT_NE(pkey, nullptr);

  // PBES2 with AES-256-CBC and no choices made: 16-byte salt, 2048 rounds, no key length,
  // no PRF, a 16-byte IV.
  CBB cbb;
  uint8_t *der = nullptr;
  size_t len = 0;
  ASSERT_TRUE(CBB_init(&cbb, 0));
  ASSERT_TRUE(PKCS8_marshal_encrypted_private_key(&cbb, -1, EVP_aes_256_cbc(), "p", 1, nullptr,
                                                  0, 0, pkey));
  ASSERT_TRUE(CBB_finish(&cbb, &der, &len));
  std::vector<uint8_t> enc(der, der + len);
  OPENSSL_free(der);
  CBS in, epki, alg, oid, params, kdf, kdf_oid, kdf_params, salt, scheme, scheme_oid, iv;
  uint64_t iterations = 0;
  CBS_init(&in, enc.data(), enc.size());
  // Each CBS_get_asn1 takes one element off the front of its parent and yields the contents, so
  // the calls must follow the DER order: the key derivation with its parameters first, then the
  // cipher with its IV.
  ASSERT_TRUE(CBS_get_asn1(&in, &epki, CBS_ASN1_SEQUENCE));
  ASSERT_TRUE(CBS_get_asn1(&epki, &alg, CBS_ASN1_SEQUENCE));
  ASSERT_TRUE(CBS_get_asn1(&alg, &oid, CBS_ASN1_OBJECT));
  ASSERT_TRUE(CBS_get_asn1(&alg, &params, CBS_ASN1_SEQUENCE));
  ASSERT_TRUE(CBS_get_asn1(&params, &kdf, CBS_ASN1_SEQUENCE));
  ASSERT_TRUE(CBS_get_asn1(&kdf, &kdf_oid, CBS_ASN1_OBJECT));
  ASSERT_TRUE(CBS_get_asn1(&kdf, &kdf_params, CBS_ASN1_SEQUENCE));
  ASSERT_TRUE(CBS_get_asn1(&kdf_params, &salt, CBS_ASN1_OCTETSTRING));
  ASSERT_TRUE(CBS_get_asn1_uint64(&kdf_params, &iterations));
  // Nothing may remain after the salt and the iteration count: this is what shows that the
  // optional key length and PRF were left out.
  EXPECT_EQ(CBS_len(&kdf_params), 0u);
  EXPECT_EQ(CBS_len(&salt), 16u);
  EXPECT_EQ(iterations, 2048u);
  ASSERT_TRUE(CBS_get_asn1(&params, &scheme, CBS_ASN1_SEQUENCE));
  ASSERT_TRUE(CBS_get_asn1(&scheme, &scheme_oid, CBS_ASN1_OBJECT));
  ASSERT_TRUE(CBS_get_asn1(&scheme, &iv, CBS_ASN1_OCTETSTRING));
  EXPECT_EQ(CBS_len(&iv), 16u);

  // No password, an empty one and the string length of a negative count.
  X509_SIG *sig = nullptr;
  PKCS8_PRIV_KEY_INFO *p8 = EVP_PKEY2PKCS8(pkey);
  ASSERT_NE(p8, nullptr);
  // Runs the password cases under PBES2 and under one PKCS#12 scheme, with 1 iteration.
  for (int nid : {-1, NID_pbeWithSHA1And3_KeyTripleDES_CBC}) {
    sig = PKCS8_encrypt(nid, EVP_aes_128_cbc(), nullptr, 0, nullptr, 0, 1, p8);
    ASSERT_NE(sig, nullptr);
    PKCS8_PRIV_KEY_INFO *back = PKCS8_decrypt(sig, nullptr, 0);
    EXPECT_NE(back, nullptr);
    PKCS8_PRIV_KEY_INFO_free(back);
    if (nid != -1) {
      // For the PKCS#12 schemes no password differs from an empty one.
      back = PKCS8_decrypt(sig, "", 0);
      // A wrong key can by chance give padding and structure that pass, so a non-null result is no
      // failure in itself. What must not happen is that the original key comes out.
      if (back != nullptr) {
        EVP_PKEY *k = EVP_PKCS82PKEY(back);
        EXPECT_TRUE(k == nullptr || EVP_PKEY_cmp(k, pkey) != 1);
        EVP_PKEY_free(k);
      }
      PKCS8_PRIV_KEY_INFO_free(back);
    }
    X509_SIG_free(sig);

    sig = PKCS8_encrypt(nid, EVP_aes_128_cbc(), "string", -1, nullptr, 0, 1, p8);
    ASSERT_NE(sig, nullptr);
    // Decrypting with an explicit 6 shows that the -1 above counted the six letters without the
    // terminating zero.
    back = PKCS8_decrypt(sig, "string", 6);
    EXPECT_NE(back, nullptr);
    PKCS8_PRIV_KEY_INFO_free(back);
    X509_SIG_free(sig);
  }

  // Caller errors are refused, not run.
  ERR_clear_error();
  // PBES2 with no cipher: the nid of -1 does not imply one.
  EXPECT_EQ(PKCS8_encrypt(-1, nullptr, "p", 1, nullptr, 0, 1, p8), nullptr);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_R_PASSED_NULL_PARAMETER);
  ERR_clear_error();
  // A count of -1 asks for the string's length, which a null password does not have. Null with a
  // count of 0 is accepted, as the loop above shows.
  EXPECT_EQ(PKCS8_encrypt(-1, EVP_aes_128_cbc(), nullptr, -1, nullptr, 0, 1, p8), nullptr);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_R_PASSED_NULL_PARAMETER);
  ERR_clear_error();
  EXPECT_EQ(PKCS8_encrypt(NID_pbeWithSHA1And2_KeyTripleDES_CBC, nullptr, "p", 1, nullptr, 0, 1,
                          p8),
            nullptr);
  EXPECT_EQ(ERR_peek_last_error(), 0x13000077u);
  ERR_clear_error();
  // A character above U+FFFF: refused by the PKCS#12 schemes, fine for PBES2.
  EXPECT_EQ(PKCS8_encrypt(NID_pbeWithSHA1And3_KeyTripleDES_CBC, nullptr, "\xf0\x9f\x98\x80", 4,
                          nullptr, 0, 1, p8),
            nullptr);
  // Reads the oldest entry in the queue, the one raised first, in case an outer function added
  // another after it.
  EXPECT_EQ(ERR_peek_error(), 0x13000083u);
  ERR_clear_error();
  // PBES2 takes the password as plain bytes without conversion to two-byte characters, so the same
  // four bytes are accepted.
  sig = PKCS8_encrypt(-1, EVP_aes_128_cbc(), "\xf0\x9f\x98\x80", 4, nullptr, 0, 1, p8);
  EXPECT_NE(sig, nullptr);
  X509_SIG_free(sig);
  PKCS8_PRIV_KEY_INFO_free(p8);
  EVP_PKEY_free(pkey);
}

// Hand-built PBES2 and PKCS#12 parameters around a harmless body.
struct Pbes2Spec {
  // Object identifiers are stored as content bytes; the builder adds the tag and length. The
  // defaults describe parameters the parser accepts, so that a test changes just the field it is
  // about.
  std::vector<uint8_t> kdf_oid = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x05, 0x0c};
  uint64_t iterations = 1;
  // Signed so that -1 can mean absent; 0 would be written out as a real key length.
  int64_t key_len = -1;          // -1: absent
  std::vector<uint8_t> prf_oid;  // empty: absent
  // Has an effect just when prf_oid is set, as the NULL belongs to the PRF's own sequence.
  bool prf_null = true;
  std::vector<uint8_t> cipher_oid = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x2a};
  // At most 32, the size of the array BuildPbes2 copies the IV from.
  size_t iv_len = 16;
};

// Writes the structure front to back. Adding to a parent CBB closes the child opened before it and
// fixes its length, so no element can be filled in after its successor has been started.
std::vector<uint8_t> BuildPbes2(const Pbes2Spec &s) {
  static const uint8_t kPbes2[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x05, 0x0d};
  // The body is 16 zero bytes, one whole AES block, so its length is no reason for a refusal.
  uint8_t salt[8] = {1, 2, 3, 4, 5, 6, 7, 8}, iv[32] = {0}, body[16] = {0};
  CBB cbb, epki, alg, oid, params, kdf, kdf_oid, kdf_params, salt_cbb, prf, prf_oid, null,
      scheme, scheme_oid, iv_cbb, ct;
  CBB_init(&cbb, 0);
  CBB_add_asn1(&cbb, &epki, CBS_ASN1_SEQUENCE);
  CBB_add_asn1(&epki, &alg, CBS_ASN1_SEQUENCE);
  CBB_add_asn1(&alg, &oid, CBS_ASN1_OBJECT);
  CBB_add_bytes(&oid, kPbes2, sizeof(kPbes2));
  CBB_add_asn1(&alg, &params, CBS_ASN1_SEQUENCE);
  CBB_add_asn1(&params, &kdf, CBS_ASN1_SEQUENCE);
  CBB_add_asn1(&kdf, &kdf_oid, CBS_ASN1_OBJECT);
  CBB_add_bytes(&kdf_oid, s.kdf_oid.data(), s.kdf_oid.size());
  CBB_add_asn1(&kdf, &kdf_params, CBS_ASN1_SEQUENCE);
  CBB_add_asn1(&kdf_params, &salt_cbb, CBS_ASN1_OCTETSTRING);
  CBB_add_bytes(&salt_cbb, salt, sizeof(salt));
  CBB_add_asn1_uint64(&kdf_params, s.iterations);
  // The optional fields have fixed places: the key length directly after the iteration count, then
  // the PRF.
  if (s.key_len >= 0) CBB_add_asn1_uint64(&kdf_params, static_cast<uint64_t>(s.key_len));
  if (!s.prf_oid.empty()) {
    CBB_add_asn1(&kdf_params, &prf, CBS_ASN1_SEQUENCE);
    CBB_add_asn1(&prf, &prf_oid, CBS_ASN1_OBJECT);
    CBB_add_bytes(&prf_oid, s.prf_oid.data(), s.prf_oid.size());
    if (s.prf_null) CBB_add_asn1(&prf, &null, CBS_ASN1_NULL);
  }
  CBB_add_asn1(&params, &scheme, CBS_ASN1_SEQUENCE);
  CBB_add_asn1(&scheme, &scheme_oid, CBS_ASN1_OBJECT);
  CBB_add_bytes(&scheme_oid, s.cipher_oid.data(), s.cipher_oid.size());
  CBB_add_asn1(&scheme, &iv_cbb, CBS_ASN1_OCTETSTRING);
  CBB_add_bytes(&iv_cbb, iv, s.iv_len);
  CBB_add_asn1(&epki, &ct, CBS_ASN1_OCTETSTRING);
  CBB_add_bytes(&ct, body, sizeof(body));
  uint8_t *der;
  size_t len;
  // Closes the children that are still open, then passes the buffer to der, which is copied and
  // freed.
  CBB_finish(&cbb, &der, &len);
  std::vector<uint8_t> out(der, der + len);
  OPENSSL_free(der);
  return out;
}

// The PKCS#12 schemes have just a salt and an iteration count as parameters. Cipher and key size
// follow from the last byte of the identifier, so that byte is the argument.
std::vector<uint8_t> BuildPkcs12Scheme(uint8_t last_arc, uint64_t iterations) {
  uint8_t oid_bytes[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x0c, 0x01, last_arc};
  uint8_t salt[8] = {0}, body[16] = {0};
  CBB cbb, epki, alg, oid, params, salt_cbb, ct;
  CBB_init(&cbb, 0);
  CBB_add_asn1(&cbb, &epki, CBS_ASN1_SEQUENCE);
  CBB_add_asn1(&epki, &alg, CBS_ASN1_SEQUENCE);
  CBB_add_asn1(&alg, &oid, CBS_ASN1_OBJECT);
  CBB_add_bytes(&oid, oid_bytes, sizeof(oid_bytes));
  CBB_add_asn1(&alg, &params, CBS_ASN1_SEQUENCE);
  CBB_add_asn1(&params, &salt_cbb, CBS_ASN1_OCTETSTRING);
  CBB_add_bytes(&salt_cbb, salt, sizeof(salt));
  CBB_add_asn1_uint64(&params, iterations);
  CBB_add_asn1(&epki, &ct, CBS_ASN1_OCTETSTRING);
  CBB_add_bytes(&ct, body, sizeof(body));
  uint8_t *der;
  size_t len;
  CBB_finish(&cbb, &der, &len);
  std::vector<uint8_t> out(der, der + len);
  OPENSSL_free(der);
  return out;
}

// Each case breaks one thing and names the error it must raise first. The specs are scoped by
// block so that one case's change does not carry over into an unrelated one.
TEST(Pkcs8Params, Refusals) {
  const std::vector<uint8_t> kSha256 = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x09};
  const std::vector<uint8_t> kMd5Hmac = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x06};
  struct Case {
    const char *what;
    std::vector<uint8_t> der;
    int reason;  // the oldest error of the failure
  };
  std::vector<Case> cases;
  {
    Pbes2Spec s;
    s.iterations = 0;
    cases.push_back({"0 iterations", BuildPbes2(s), PKCS8_R_BAD_ITERATION_COUNT});
    s.iterations = 100000001;
    cases.push_back({"10^8 + 1 iterations", BuildPbes2(s), PKCS8_R_BAD_ITERATION_COUNT});
  }
  {
    Pbes2Spec s;
    s.prf_oid = kSha256;
    s.prf_null = false;
    cases.push_back({"PRF without NULL", BuildPbes2(s), PKCS8_R_DECODE_ERROR});
    s.prf_oid = kMd5Hmac;
    // Set back to true, or the missing NULL of the case before could be reported in place of the
    // unknown PRF.
    s.prf_null = true;
    cases.push_back({"unknown PRF", BuildPbes2(s), PKCS8_R_UNSUPPORTED_PRF});
  }
  {
    Pbes2Spec s;
    // The default cipher takes a 32-byte key, as the accepted value at the end of this test shows,
    // so a stated 16 contradicts it.
    s.key_len = 16;
    cases.push_back({"key length", BuildPbes2(s), PKCS8_R_UNSUPPORTED_KEYLENGTH});
  }
  {
    Pbes2Spec s;
    s.kdf_oid = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x05, 0x0b};
    cases.push_back({"KDF", BuildPbes2(s), PKCS8_R_UNSUPPORTED_KEY_DERIVATION_FUNCTION});
  }
  {
    Pbes2Spec s;
    s.cipher_oid = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x06};  // AES-128-GCM
    cases.push_back({"cipher", BuildPbes2(s), PKCS8_R_UNSUPPORTED_CIPHER});
  }
  {
    Pbes2Spec s;
    // AES-CBC needs a 16-byte IV. The element itself is well formed, so the refusal comes from
    // setting up the cipher and not from decoding.
    s.iv_len = 8;
    cases.push_back({"IV length", BuildPbes2(s), PKCS8_R_ERROR_SETTING_CIPHER_PARAMS});
  }
  cases.push_back({"PBE-SHA1-2DES", BuildPkcs12Scheme(4, 1), PKCS8_R_UNKNOWN_ALGORITHM});
  cases.push_back({"PKCS#12 0 iterations", BuildPkcs12Scheme(3, 0), PKCS8_R_BAD_ITERATION_COUNT});
  cases.push_back(
      {"PKCS#12 10^8 + 1", BuildPkcs12Scheme(3, 100000001), PKCS8_R_BAD_ITERATION_COUNT});
  // The outer sequence has its promised 3 bytes, but the inner one holds a lone object identifier
  // tag with no length after it.
  cases.push_back({"truncated", {0x30, 0x03, 0x30, 0x01, 0x06}, PKCS8_R_DECODE_ERROR});

  for (const Case &c : cases) {
    ERR_clear_error();
    EXPECT_EQ(Parse(c.der, "p", 1), nullptr) << c.what;
    // Builds the packed code from library and reason and compares it with the oldest entry, so
    // later errors from outer layers do not matter.
    EXPECT_EQ(ERR_peek_error(), static_cast<uint32_t>((ERR_LIB_PKCS8 << 24) | c.reason))
        << c.what;
  }
  ERR_clear_error();
  // The limits of what is accepted (a wrong body then fails later, in the cipher).
  Pbes2Spec s;
  s.prf_oid = kSha256;
  // The same PRF that was refused without its NULL. Parsing still fails on the dummy body, so the
  // test can just rule out the decoding error.
  EXPECT_EQ(Parse(BuildPbes2(s), "p", 1), nullptr);
  EXPECT_NE(ERR_GET_REASON(ERR_peek_error()), PKCS8_R_DECODE_ERROR);
  ERR_clear_error();
  // The key length that fits the default cipher. As above, some failure is expected but not the
  // one about the length.
  s.key_len = 32;
  EXPECT_EQ(Parse(BuildPbes2(s), "p", 1), nullptr);
  EXPECT_NE(ERR_GET_REASON(ERR_peek_error()), PKCS8_R_UNSUPPORTED_KEYLENGTH);
  ERR_clear_error();
}

}  // namespace
