// Certificates, CRLs, requests and names against the openssl command and the system's trust
// bundle: byte-exact round trips, signatures both ways, name hashes and the decode checks.

#include <gtest/gtest.h>

#include <openssl/base64.h>
#include <openssl/bytestring.h>
#include <openssl/digest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/mem.h>
#include <openssl/obj.h>
#include <openssl/pool.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"

namespace {

using kryptal_test::RunCommand;
namespace fs = std::filesystem;

// These deleters tie each OpenSSL type to its own free function, so objects are released even when
// a failed ASSERT returns from the middle of a test.
struct X509Deleter {
  void operator()(X509 *x) const { X509_free(x); }
};
struct CrlDeleter {
  void operator()(X509_CRL *x) const { X509_CRL_free(x); }
};
struct ReqDeleter {
  void operator()(X509_REQ *x) const { X509_REQ_free(x); }
};
struct PkeyDeleter {
  void operator()(EVP_PKEY *x) const { EVP_PKEY_free(x); }
};
struct NameDeleter {
  void operator()(X509_NAME *x) const { X509_NAME_free(x); }
};
using UniqueX509 = std::unique_ptr<X509, X509Deleter>;
using UniqueCrl = std::unique_ptr<X509_CRL, CrlDeleter>;
using UniqueReq = std::unique_ptr<X509_REQ, ReqDeleter>;
using UniquePkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using UniqueName = std::unique_ptr<X509_NAME, NameDeleter>;

using kryptal_test::ReadFile;

// The stream is closed when the function returns, so an openssl command started afterwards reads
// the complete file.
void WriteFile(const fs::path &path, const std::vector<uint8_t> &data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Standard error is merged into the output so that a failure message shows what openssl said. The
// check is an EXPECT because a function with a return value cannot use ASSERT: a failed command is
// reported, and the caller goes on with whatever text came back.
std::string Openssl(const std::string &command) {
  int status = 0;
  std::string out = RunCommand(command + " 2>&1", &status);
  EXPECT_EQ(status, 0) << command << "\n" << out;
  return out;
}

// The DER of the first element inside the SEQUENCE |der| (the TBS of a signed record).
std::vector<uint8_t> FirstElement(const std::vector<uint8_t> &der) {
  // The first read strips the outer SEQUENCE header, and the second takes the next element with
  // its own tag and length still on it. Callers compare the result with a full TBS encoding, so
  // those header bytes have to stay.
  CBS cbs, outer, inner;
  CBS_init(&cbs, der.data(), der.size());
  EXPECT_TRUE(CBS_get_asn1(&cbs, &outer, CBS_ASN1_SEQUENCE));
  EXPECT_TRUE(CBS_get_any_asn1_element(&outer, &inner, nullptr, nullptr));
  return std::vector<uint8_t>(CBS_data(&inner), CBS_data(&inner) + CBS_len(&inner));
}

// With a null output pointer i2d_X509 allocates the buffer, which is copied and freed here. A
// negative length is clamped to zero, so a failed encoding gives an empty vector after the EXPECT
// has reported it.
std::vector<uint8_t> Encode(X509 *x) {
  uint8_t *der = nullptr;
  int len = i2d_X509(x, &der);
  EXPECT_GT(len, 0);
  std::vector<uint8_t> out(der, der + (len > 0 ? len : 0));
  OPENSSL_free(der);
  return out;
}

// Returns null when the bytes do not decode, which several tests want to see, so that alone is no
// failure here. When decoding works, the whole input must have been used: a certificate followed
// by stray bytes fails the EXPECT.
UniqueX509 Decode(const std::vector<uint8_t> &der) {
  const uint8_t *p = der.data();
  UniqueX509 x(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (x != nullptr) {
    EXPECT_EQ(p, der.data() + der.size());
  }
  return x;
}

// Reads the PKCS #8 form that the suite's set-up writes next to each PEM key. On a parse failure
// the result is null, so callers that go on to use the key guard it themselves where that matters.
UniquePkey LoadPrivateKey(const fs::path &der_path) {
  std::vector<uint8_t> der = ReadFile(der_path);
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  UniquePkey pkey(EVP_parse_private_key(&cbs));
  EXPECT_TRUE(pkey != nullptr) << der_path;
  return pkey;
}

// Keys and certificates made once by openssl for the whole suite.
class X509Test : public ::testing::Test {
 protected:
  // Runs once before the first X509Test case, and the cases then share these files. A case that
  // writes a file of its own should pick a name not used here, because the folder lasts until the
  // whole suite is done.
  static void SetUpTestSuite() {
    dir_ = new kryptal_test::TempFolder(kryptal_test::TempDir("x509"));
    const std::string d = dir_->string();
    struct KeySpec {
      const char *name;
      const char *genpkey;
    };
    const KeySpec keys[] = {
        {"rsa", "-algorithm RSA -pkeyopt rsa_keygen_bits:2048"},
        {"rsa2", "-algorithm RSA -pkeyopt rsa_keygen_bits:2048"},
        {"p256", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256"},
        {"p384", "-algorithm EC -pkeyopt ec_paramgen_curve:P-384"},
        {"p521", "-algorithm EC -pkeyopt ec_paramgen_curve:P-521"},
        {"ed25519", "-algorithm ED25519"},
    };
    // Each key is stored twice: as PEM for the openssl command line, and as unencrypted PKCS #8
    // DER for LoadPrivateKey.
    for (const KeySpec &k : keys) {
      Openssl("openssl genpkey " + std::string(k.genpkey) + " -out " + d + "/key_" + k.name +
              ".pem");
      Openssl("openssl pkcs8 -topk8 -nocrypt -in " + d + "/key_" + k.name + ".pem -outform DER -out " + d +
              "/key_" + k.name + ".der");
    }
    // The name serves both as the file name and as the common name of the subject, while key
    // selects which of the key files above signs. That lets one RSA key back five certificates
    // with different signature algorithms.
    struct CertSpec {
      const char *name;
      const char *key;
      const char *options;
    };
    const CertSpec certs[] = {
        {"rsa_sha1", "rsa", "-sha1"},
        {"rsa_sha256", "rsa", "-sha256"},
        {"rsa_sha384", "rsa", "-sha384"},
        {"rsa_sha512", "rsa", "-sha512"},
        {"rsa_pss", "rsa",
         "-sha256 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32"},
        {"p256", "p256", "-sha256"},
        {"p384", "p384", "-sha384"},
        {"p521", "p521", "-sha512"},
        {"ed25519", "ed25519", ""},
    };
    for (const CertSpec &c : certs) {
      Openssl("openssl req -x509 -new -key " + d + "/key_" + c.key + ".pem -subj '/C=GB/O=Ombrel Test/CN=" +
          c.name + "' -days 30 " + c.options + " -outform DER -out " + d + "/" + c.name +
          ".der");
      // Remembers which key signed the certificate. The round-trip test walks this map, so a
      // certificate added to the table above is covered there without further changes.
      cert_keys_->emplace(c.name, c.key);
    }
    // A version 1 certificate: a request signed without extensions.
    Openssl("openssl req -new -key " + d + "/key_rsa.pem -subj '/CN=v1 cert' -out " + d + "/v1.csr");
    // Signing the request with the same key that made it gives a self-signed certificate, so it
    // can be verified with key_rsa like the others.
    Openssl("openssl x509 -req -in " + d + "/v1.csr -key " + d + "/key_rsa.pem -days 30 -outform DER -out " +
        d + "/v1.der");
    cert_keys_->emplace("v1", "rsa");
  }

  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // Joins the name to the suite's folder, so it may be used just between set-up and tear-down,
  // while dir_ is not null.
  static fs::path Path(const std::string &name) { return *dir_ / name; }

  static kryptal_test::TempFolder *dir_;
  static std::map<std::string, std::string> *cert_keys_;
};

kryptal_test::TempFolder *X509Test::dir_ = nullptr;
std::map<std::string, std::string> *X509Test::cert_keys_ =
    new std::map<std::string, std::string>();

// Walks every certificate made in set-up and compares four views of it with openssl's bytes: the
// pointer decoder, the buffer parser, the signature under the matching key, and the TBS encoded
// afresh.
TEST_F(X509Test, OpensslCertificatesRoundTripAndVerify) {
  for (const auto &[name, key] : *cert_keys_) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> der = ReadFile(Path(name + ".der"));
    ASSERT_FALSE(der.empty());
    UniqueX509 x = Decode(der);
    ASSERT_TRUE(x != nullptr);
    EXPECT_EQ(Encode(x.get()), der);

    // The buffer is freed after the comparison, so the parsed certificate is read while this
    // reference is still held.
    CRYPTO_BUFFER *buf = CRYPTO_BUFFER_new(der.data(), der.size(), nullptr);
    UniqueX509 parsed(X509_parse_from_buffer(buf));
    ASSERT_TRUE(parsed != nullptr);
    EXPECT_EQ(Encode(parsed.get()), der);
    CRYPTO_BUFFER_free(buf);

    UniquePkey pkey = LoadPrivateKey(Path("key_" + key + ".der"));
    ASSERT_TRUE(pkey != nullptr);
    EXPECT_EQ(X509_verify(x.get(), pkey.get()), 1);
    EXPECT_EQ(X509_check_private_key(x.get(), pkey.get()), 1);

    uint8_t *tbs = nullptr;
    // This call encodes the signed part anew. Equality with the first element of the file shows
    // that the decoded fields lose nothing the signature covers.
    int tbs_len = i2d_re_X509_tbs(x.get(), &tbs);
    ASSERT_GT(tbs_len, 0);
    EXPECT_EQ(std::vector<uint8_t>(tbs, tbs + tbs_len), FirstElement(der));
    OPENSSL_free(tbs);

    // One trailing byte: the buffer parser wants exactly one certificate.
    std::vector<uint8_t> longer = der;
    longer.push_back(0);
    CRYPTO_BUFFER *buf2 = CRYPTO_BUFFER_new(longer.data(), longer.size(), nullptr);
    // The pointer decoder would take such input and stop before the extra byte; this parser has no
    // way to report leftovers and returns null instead.
    EXPECT_EQ(X509_parse_from_buffer(buf2), nullptr);
    CRYPTO_BUFFER_free(buf2);
  }
}

// The version field is left out of a version 1 certificate, so the value checked here is the
// default and not something read from the file.
TEST_F(X509Test, VersionOneCertificate) {
  UniqueX509 x = Decode(ReadFile(Path("v1.der")));
  ASSERT_TRUE(x != nullptr);
  EXPECT_EQ(X509_get_version(x.get()), X509_VERSION_1);
}

// The security figure is half the digest length for the two hashed cases, 256 / 2 = 128 and 384 /
// 2 = 192. Ed25519 has no separate digest, so it reports NID_undef, a strength of -1 and no TLS
// flag, although the summary is still valid.
TEST_F(X509Test, SignatureSummary) {
  struct Case {
    const char *name;
    int digest_nid;
    int sec_bits;
    uint32_t flags;
  };
  const Case cases[] = {
      {"rsa_sha256", NID_sha256, 128, X509_SIG_INFO_VALID | X509_SIG_INFO_TLS},
      {"p384", NID_sha384, 192, X509_SIG_INFO_VALID | X509_SIG_INFO_TLS},
      {"ed25519", NID_undef, -1, X509_SIG_INFO_VALID},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    UniqueX509 x = Decode(ReadFile(Path(std::string(c.name) + ".der")));
    ASSERT_TRUE(x != nullptr);
    int digest_nid, pubkey_nid, sec_bits;
    uint32_t flags;
    EXPECT_EQ(X509_get_signature_info(x.get(), &digest_nid, &pubkey_nid, &sec_bits, &flags), 1);
    EXPECT_EQ(digest_nid, c.digest_nid);
    EXPECT_EQ(sec_bits, c.sec_bits);
    EXPECT_EQ(flags, c.flags);
  }
}

// Two different refusals: rsa2 has the right key type but another modulus, while the EC key
// already fails on its type. The queue is cleared before each call so that the error examined
// belongs to that call.
TEST_F(X509Test, PrivateKeyMismatch) {
  UniqueX509 x = Decode(ReadFile(Path("rsa_sha256.der")));
  ASSERT_TRUE(x != nullptr);
  UniquePkey other = LoadPrivateKey(Path("key_rsa2.der"));
  ERR_clear_error();
  EXPECT_EQ(X509_check_private_key(x.get(), other.get()), 0);
  // The packed value is compared as a whole, so both the library and the reason have to match.
  EXPECT_EQ(ERR_peek_last_error(), 0x0B000074u);
  UniquePkey ec = LoadPrivateKey(Path("key_p256.der"));
  ERR_clear_error();
  EXPECT_EQ(X509_check_private_key(x.get(), ec.get()), 0);
  char text[256];
  ERR_error_string_n(ERR_peek_last_error(), text, sizeof(text));
  EXPECT_NE(std::string(text).find("KEY_TYPE_MISMATCH"), std::string::npos) << text;
}

// The order of the steps matters, as each one adds to the trust settings left by the one before.
// With no settings, being self-signed is enough; an explicit trust for server use keeps the
// answer; a rejection of the same purpose then overrides the trust.
TEST_F(X509Test, TrustOfSelfSignedCertificate) {
  UniqueX509 x = Decode(ReadFile(Path("rsa_sha256.der")));
  ASSERT_TRUE(x != nullptr);
  EXPECT_EQ(X509_check_trust(x.get(), X509_TRUST_SSL_SERVER, 0), X509_TRUST_TRUSTED);
  ASN1_OBJECT *server_auth = OBJ_nid2obj(NID_serverAuth);
  ASSERT_TRUE(X509_add1_trust_object(x.get(), server_auth));
  EXPECT_EQ(X509_check_trust(x.get(), X509_TRUST_SSL_SERVER, 0), X509_TRUST_TRUSTED);
  ASSERT_TRUE(X509_add1_reject_object(x.get(), server_auth));
  EXPECT_EQ(X509_check_trust(x.get(), X509_TRUST_SSL_SERVER, 0), X509_TRUST_REJECTED);
  // An id of -1 names no particular use and is answered as trusted, even though the rejection
  // added above is still in place.
  EXPECT_EQ(X509_check_trust(x.get(), -1, 0), X509_TRUST_TRUSTED);
}

TEST_F(X509Test, VerifyErrorStrings) {
  EXPECT_STREQ(X509_verify_cert_error_string(0), "ok");
  EXPECT_STREQ(X509_verify_cert_error_string(23), "certificate revoked");
  EXPECT_STREQ(X509_verify_cert_error_string(54), "CRL path validation error");
  EXPECT_STREQ(X509_verify_cert_error_string(62), "Hostname mismatch");
  EXPECT_STREQ(X509_verify_cert_error_string(72),
               "Certificate public key has explicit ECC parameters");
  // These codes lie below zero, in gaps of the table or past its end, and must share the generic
  // text. Giving one of them a message of its own means removing it from this list.
  for (long code : {-1L, 55L, 60L, 61L, 67L, 70L, 73L, 1000L}) {
    EXPECT_STREQ(X509_verify_cert_error_string(code), "unknown certificate verification error")
        << code;
  }
}

// The TBS of a certificate made by openssl, edited in place and re-signed where needed.
class CertEdit {
 public:
  // Works on its own copy, so the caller's bytes stay intact and the loop in the next test can
  // start from the original in each round.
  explicit CertEdit(const std::vector<uint8_t> &der) : der_(der) {}
  // Replaces the first occurrence of |from| with |to| (same length) in the DER.
  bool Replace(const std::vector<uint8_t> &from, const std::vector<uint8_t> &to) {
    auto it = std::search(der_.begin(), der_.end(), from.begin(), from.end());
    if (it == der_.end()) {
      return false;
    }
    // Overwriting in place is what keeps the surrounding DER valid: with equal lengths no
    // enclosing length field has to change. A longer replacement would run over the bytes behind
    // the match.
    std::copy(to.begin(), to.end(), it);
    return true;
  }
  const std::vector<uint8_t> &der() const { return der_; }

 private:
  std::vector<uint8_t> der_;
};

// Patches the version byte and expects the decoder itself to refuse. The signature no longer fits
// the edited bytes, but decoding does not look at it, so the version errors are what shows up.
TEST_F(X509Test, DecodeChecksOfVersionAndFields) {
  std::vector<uint8_t> der = ReadFile(Path("rsa_sha256.der"));
  // [0] { INTEGER 2 } is the version of a v3 certificate.
  const std::vector<uint8_t> v3 = {0xa0, 0x03, 0x02, 0x01, 0x02};
  struct Case {
    uint8_t version;
    uint32_t error;
  };
  const Case cases[] = {
      {0x03, 0x0B00008Cu},  // version 4
      {0xff, 0x0B00008Cu},  // -1
      {0x00, 0x0B00008Bu},  // v1 with extensions
      {0x01, 0x0B00008Bu},  // v2 with extensions
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.version));
    CertEdit edit(der);
    ASSERT_TRUE(edit.Replace(v3, {0xa0, 0x03, 0x02, 0x01, c.version}));
    ERR_clear_error();
    EXPECT_EQ(Decode(edit.der()), nullptr);
    // The mask keeps the top byte, which holds the library, and the low twelve bits, which hold
    // the reason, and drops what lies between.
    EXPECT_EQ(ERR_peek_error() & 0xff000fffu, c.error);
  }
}

// Four independent blocks, each starting from a freshly decoded certificate, because the edits
// made in one would otherwise spoil the next. Each clears the error queue just before the call
// under test, so the error it reads is its own.
TEST_F(X509Test, SignatureChecks) {
  UniquePkey rsa = LoadPrivateKey(Path("key_rsa.der"));
  std::vector<uint8_t> der = ReadFile(Path("rsa_sha256.der"));
  // sha256WithRSAEncryption followed by NULL, as both algorithm fields carry it.
  const std::vector<uint8_t> alg = {0x30, 0x0d, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86,
                                    0xf7, 0x0d, 0x01, 0x01, 0x0b, 0x05, 0x00};
  {
    // The TBS algorithm without its NULL: the outer one no longer matches.
    std::vector<uint8_t> edited = der;
    // Confirms that openssl wrote the form with the NULL parameter. If it were absent already,
    // removing it below would change nothing and the mismatch would not arise.
    auto it = std::search(edited.begin(), edited.end(), alg.begin(), alg.end());
    ASSERT_NE(it, edited.end());
    // Re-encode: shrink the algorithm by two bytes and fix the outer lengths by rebuilding.
    UniqueX509 x = Decode(der);
    // The getter returns a const view into the certificate, so the cast edits the inner algorithm
    // where it sits. The outer one keeps its NULL, and that difference is what verification has to
    // notice.
    X509_ALGOR *tbs_alg = const_cast<X509_ALGOR *>(X509_get0_tbs_sigalg(x.get()));
    ASSERT_TRUE(X509_ALGOR_set0(tbs_alg, OBJ_nid2obj(NID_sha256WithRSAEncryption),
                                V_ASN1_UNDEF, nullptr));
    uint8_t *tbs = nullptr;
    // Encoding the TBS again makes the certificate take up the edited field; the bytes themselves
    // are not needed.
    ASSERT_GT(i2d_re_X509_tbs(x.get(), &tbs), 0);
    OPENSSL_free(tbs);
    ERR_clear_error();
    EXPECT_EQ(X509_verify(x.get(), rsa.get()), 0);
    EXPECT_EQ(ERR_peek_last_error(), 0x0B000089u);
  }
  {
    // md5WithRSAEncryption is refused before any signature check.
    UniqueX509 x = Decode(der);
    // A plain struct on the stack is enough, as it just lends its two members to the call below
    // and owns neither.
    X509_ALGOR md5;
    md5.algorithm = OBJ_nid2obj(NID_md5WithRSAEncryption);
    md5.parameter = nullptr;
    ASSERT_TRUE(X509_set1_signature_algo(x.get(), &md5));
    ERR_clear_error();
    EXPECT_EQ(X509_verify(x.get(), rsa.get()), 0);
    EXPECT_EQ(ERR_peek_error(), 0x0C00006Fu);
    ERR_clear_error();
    // Signing refuses MD5 as well, with the same error as verifying, and reports it by returning
    // 0.
    EXPECT_EQ(X509_sign(x.get(), rsa.get(), EVP_md5()), 0);
    EXPECT_EQ(ERR_peek_error(), 0x0C00006Fu);
  }
  {
    // Three unused bits in the signature.
    UniqueX509 x = Decode(der);
    const ASN1_BIT_STRING *sig;
    X509_get0_signature(&sig, nullptr, x.get());
    ASN1_BIT_STRING *msig = const_cast<ASN1_BIT_STRING *>(sig);
    // When the bits-left flag is set, the low three bits of flags hold the number of unused bits
    // in the last byte. Setting it to 3 claims a signature that is not a whole number of bytes,
    // while the data stays untouched.
    msig->flags = (msig->flags & ~0x07) | ASN1_STRING_FLAG_BITS_LEFT | 3;
    ERR_clear_error();
    EXPECT_EQ(X509_verify(x.get(), rsa.get()), 0);
    EXPECT_EQ(ERR_peek_error(), 0x0C00008Du);
  }
  {
    // ECDSA with an INTEGER parameter.
    UniquePkey ec = LoadPrivateKey(Path("key_p256.der"));
    UniqueX509 x = Decode(ReadFile(Path("p256.der")));
    // Ownership of this integer passes to the parameter at ASN1_TYPE_set, so freeing the parameter
    // later releases both, and a separate free would be a double one.
    ASN1_INTEGER *one = ASN1_INTEGER_new();
    ASN1_INTEGER_set(one, 1);
    X509_ALGOR alg_int;
    alg_int.algorithm = OBJ_nid2obj(NID_ecdsa_with_SHA256);
    alg_int.parameter = ASN1_TYPE_new();
    ASN1_TYPE_set(alg_int.parameter, V_ASN1_INTEGER, one);
    ASSERT_TRUE(X509_set1_signature_algo(x.get(), &alg_int));
    // The certificate has its own copy of the algorithm by now, so the parameter can go before the
    // signature is checked.
    ASN1_TYPE_free(alg_int.parameter);
    ERR_clear_error();
    EXPECT_EQ(X509_verify(x.get(), ec.get()), 0);
    EXPECT_EQ(ERR_peek_error(), 0x0B000088u);
  }
}

// A certificate with an unusable key has to decode, since the key is judged when it is asked for.
// The error therefore belongs to X509_get0_pubkey and not to the decoder.
TEST_F(X509Test, MalformedKeyStillDecodes) {
  std::vector<uint8_t> der = ReadFile(Path("p256.der"));
  // The point's last coordinate byte changes: it is no longer on the curve.
  UniqueX509 good = Decode(der);
  const ASN1_BIT_STRING *key = X509_get0_pubkey_bitstr(good.get());
  std::vector<uint8_t> point(key->data, key->data + key->length);
  std::vector<uint8_t> bad_point = point;
  bad_point.back() ^= 1;
  CertEdit edit(der);
  // Both vectors have the same length, as Replace requires, and the first match is the key inside
  // the certificate.
  ASSERT_TRUE(edit.Replace(point, bad_point));
  ERR_clear_error();
  UniqueX509 x = Decode(edit.der());
  ASSERT_TRUE(x != nullptr);
  // Decoding must leave nothing behind in the error queue, even though the key inside is bad.
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_EQ(X509_get0_pubkey(x.get()), nullptr);
  EXPECT_EQ(ERR_get_error(), 0x0B00007Du);
  // ERR_get_error removes what it returns, so a zero on the second call proves that the getter
  // queued exactly one error.
  EXPECT_EQ(ERR_get_error(), 0u);
}

// Builds each certificate from nothing, signs it here and lets openssl judge it. X509_verify is
// checked first, so a failure can be placed: if it passes and openssl disagrees, both of our
// directions share the mistake.
TEST_F(X509Test, SignedHereVerifiedByOpenssl) {
  struct Case {
    const char *name;
    const char *key;
    const EVP_MD *(*md)();
    // -1 asks for a salt as long as the digest, which for SHA-256 is 32 bytes; a positive number
    // is the salt length itself.
    int pss_salt;  // 0: no PSS
  };
  const Case cases[] = {
      {"rsa", "rsa", EVP_sha256, 0},
      {"pss", "rsa", EVP_sha256, -1},
      {"pss_sha1", "rsa", EVP_sha1, 20},
      {"ecdsa", "p256", EVP_sha256, 0},
      {"ed25519", "ed25519", nullptr, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    UniquePkey pkey = LoadPrivateKey(Path(std::string("key_") + c.key + ".der"));
    ASSERT_TRUE(pkey != nullptr);
    UniqueX509 x(X509_new());
    ASSERT_TRUE(X509_set_version(x.get(), X509_VERSION_3));
    ASN1_INTEGER_set(X509_get_serialNumber(x.get()), 258);
    UniqueName name(X509_NAME_new());
    ASSERT_TRUE(X509_NAME_add_entry_by_txt(name.get(), "CN", MBSTRING_UTF8,
                                           reinterpret_cast<const uint8_t *>("Signed here"), -1,
                                           -1, 0));
    ASSERT_TRUE(X509_set_subject_name(x.get(), name.get()));
    ASSERT_TRUE(X509_set_issuer_name(x.get(), name.get()));
    // The start lies a minute in the past and the end a day ahead, so openssl finds the
    // certificate in force when it checks it moments later.
    ASSERT_TRUE(ASN1_TIME_set(X509_getm_notBefore(x.get()), time(nullptr) - 60));
    ASSERT_TRUE(ASN1_TIME_set(X509_getm_notAfter(x.get()), time(nullptr) + 86400));
    ASSERT_TRUE(X509_set_pubkey(x.get(), pkey.get()));
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX *pctx = nullptr;
    // Ed25519 hashes inside the signature scheme, so its digest is null here. The pctx obtained
    // belongs to ctx, which is why just ctx is freed below.
    ASSERT_TRUE(EVP_DigestSignInit(ctx, &pctx, c.md ? c.md() : nullptr, nullptr, pkey.get()));
    if (c.pss_salt != 0) {
      // The padding is set before the salt length, because the salt length has a meaning for PSS
      // alone.
      ASSERT_TRUE(EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING));
      ASSERT_TRUE(EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, c.pss_salt));
    }
    // Writes the algorithm identifiers and the signature from the settings in ctx, so whatever was
    // chosen above has to be complete by now. The result is the signature length, hence the
    // comparison with 0.
    ASSERT_GT(X509_sign_ctx(x.get(), ctx), 0);
    EVP_MD_CTX_free(ctx);
    EXPECT_EQ(X509_verify(x.get(), pkey.get()), 1);
    fs::path out = Path(std::string("signed_") + c.name + ".der");
    WriteFile(out, Encode(x.get()));
    Openssl("openssl x509 -inform DER -in " + out.string() + " -out " + out.string() + ".pem");
    // The certificate is its own issuer, so the same file serves as trust anchor and as the
    // certificate to check.
    std::string verdict =
        Openssl("openssl verify -CAfile " + out.string() + ".pem " + out.string() + ".pem");
    EXPECT_NE(verdict.find(": OK"), std::string::npos) << verdict;
    if (c.pss_salt == -1) {
      std::string parse = Openssl("openssl asn1parse -inform DER -in " + out.string());
      EXPECT_NE(parse.find("sha256"), std::string::npos) << parse;
      EXPECT_NE(parse.find("mgf1"), std::string::npos) << parse;
      EXPECT_NE(parse.find(":20"), std::string::npos) << parse;  // saltLength 32 in hex
    }
    if (c.pss_salt == 20) {
      // SHA-1, MGF1-SHA-1 and salt 20 are all defaults: an empty parameter SEQUENCE.
      const X509_ALGOR *alg;
      X509_get0_signature(nullptr, &alg, x.get());
      ASSERT_TRUE(alg->parameter != nullptr);
      ASSERT_EQ(alg->parameter->type, V_ASN1_SEQUENCE);
      // The stored value includes the tag and length of the SEQUENCE, so an empty one reads 30 00
      // and not as zero bytes.
      EXPECT_EQ(kryptal_test::Hex(alg->parameter->value.sequence->data,
                                  alg->parameter->value.sequence->length),
                "3000");
    }
  }
}

// The auxiliary form is the certificate followed by a second structure with trust settings and
// alias. openssl writes it, and both parts must survive decoding and encoding here byte for byte.
TEST_F(X509Test, AuxiliaryTrustRoundTrip) {
  std::string d = dir_->string();
  Openssl("openssl x509 -inform DER -in " + d + "/rsa_sha256.der -trustout -addtrust serverAuth "
      "-setalias a -out " + d + "/trusted.pem");
  // The body of the TRUSTED CERTIFICATE block, base64-decoded.
  Openssl("sed -e '/-----/d' " + d + "/trusted.pem | base64 -d > " + d + "/trusted.der");
  std::vector<uint8_t> der = ReadFile(Path("trusted.der"));
  const uint8_t *p = der.data();
  UniqueX509 x(d2i_X509_AUX(nullptr, &p, static_cast<long>(der.size())));
  ASSERT_TRUE(x != nullptr);
  // The pointer reaching the end shows that the trailing structure was consumed too, not just the
  // certificate in front of it.
  EXPECT_EQ(p, der.data() + der.size());
  int alias_len;
  const uint8_t *alias = X509_alias_get0(x.get(), &alias_len);
  ASSERT_EQ(alias_len, 1);
  EXPECT_EQ(alias[0], 'a');
  uint8_t *out = nullptr;
  int len = i2d_X509_AUX(x.get(), &out);
  ASSERT_GT(len, 0);
  EXPECT_EQ(std::vector<uint8_t>(out, out + len), der);
  OPENSSL_free(out);
  // Server use was granted explicitly by the addtrust option, so the answer now comes from the
  // decoded settings.
  EXPECT_EQ(X509_check_trust(x.get(), X509_TRUST_SSL_SERVER, 0), X509_TRUST_TRUSTED);

  // A plain certificate has no trust data and encodes the same both ways.
  std::vector<uint8_t> plain = ReadFile(Path("rsa_sha256.der"));
  p = plain.data();
  UniqueX509 y(d2i_X509_AUX(nullptr, &p, static_cast<long>(plain.size())));
  ASSERT_TRUE(y != nullptr);
  // A null output asks for the length alone. It equals the plain size, so no empty trust structure
  // is appended.
  EXPECT_EQ(i2d_X509_AUX(y.get(), nullptr), static_cast<int>(plain.size()));
  // Clearing an alias that was never set counts as success and leaves the alias absent.
  EXPECT_TRUE(X509_alias_set1(y.get(), nullptr, 0));
  EXPECT_EQ(X509_alias_get0(y.get(), nullptr), nullptr);
}

// ---- Names ----

UniqueName NameOf(const std::vector<std::pair<const char *, const char *>> &entries,
                  int type = MBSTRING_UTF8) {
  // Position -1 appends and set 0 starts a new RDN, so the entries come out in the order given,
  // one per RDN. Names with several values in an RDN have to be built by other means.
  UniqueName name(X509_NAME_new());
  for (const auto &[field, value] : entries) {
    EXPECT_TRUE(X509_NAME_add_entry_by_txt(name.get(), field, type,
                                           reinterpret_cast<const uint8_t *>(value), -1, -1, 0));
  }
  return name;
}

// The comparison form trims outer spaces, folds inner runs to one, lowers the case and ignores the
// difference between these two string types. Thus " Foo  Bar " and "foo bar" are equal and share a
// hash, while a dash is not a space and keeps "foo-bar" apart.
TEST(X509NameTest, CanonicalHashAndComparison) {
  UniqueName spaced(X509_NAME_new());
  ASSERT_TRUE(X509_NAME_add_entry_by_NID(spaced.get(), NID_commonName, V_ASN1_PRINTABLESTRING,
                                         reinterpret_cast<const uint8_t *>(" Foo  Bar "), -1,
                                         -1, 0));
  EXPECT_EQ(X509_NAME_hash(spaced.get()), 0x7ef63abcu);
  UniqueName lower(X509_NAME_new());
  ASSERT_TRUE(X509_NAME_add_entry_by_NID(lower.get(), NID_commonName, V_ASN1_UTF8STRING,
                                         reinterpret_cast<const uint8_t *>("foo bar"), -1, -1,
                                         0));
  EXPECT_EQ(X509_NAME_cmp(spaced.get(), lower.get()), 0);
  EXPECT_EQ(X509_NAME_hash(lower.get()), 0x7ef63abcu);
  UniqueName dashed = NameOf({{"CN", "foo-bar"}});
  EXPECT_NE(X509_NAME_cmp(lower.get(), dashed.get()), 0);
  UniqueName empty(X509_NAME_new());
  // The hash is the first four bytes of a SHA-1 read in little-endian order. An empty name feeds
  // it nothing, and SHA-1 of no bytes starts with da 39 a3 ee, which gives eea339da.
  EXPECT_EQ(X509_NAME_hash(empty.get()), 0xeea339dau);
}

// Entries with the same set number belong to the same RDN, so the list made by sets shows the
// structure of a name at a glance: 0, 0, 1 means that the first two entries share one RDN.
TEST(X509NameTest, EntryNumbering) {
  auto sets = [](const X509_NAME *name) {
    std::vector<int> out;
    for (int i = 0; i < X509_NAME_entry_count(name); i++) {
      out.push_back(X509_NAME_ENTRY_set(X509_NAME_get_entry(name, i)));
    }
    return out;
  };
  UniqueName base = NameOf({{"C", "GB"}, {"O", "Org"}, {"CN", "Name"}});
  ASSERT_EQ(sets(base.get()), (std::vector<int>{0, 1, 2}));
  // One entry is inserted into two names and freed once at the end, which works because each name
  // stores a copy.
  X509_NAME_ENTRY *entry = X509_NAME_ENTRY_create_by_txt(
      nullptr, "OU", MBSTRING_UTF8, reinterpret_cast<const uint8_t *>("Unit"), -1);
  ASSERT_TRUE(entry != nullptr);
  {
    UniqueName n(X509_NAME_dup(base.get()));
    // A set argument of -1 joins the entry to the RDN before the position. At position 0 there is
    // none, so it becomes a new first RDN and the three others move up.
    ASSERT_TRUE(X509_NAME_add_entry(n.get(), entry, 0, -1));
    EXPECT_EQ(sets(n.get()), (std::vector<int>{0, 1, 2, 3}));
  }
  {
    UniqueName n(X509_NAME_dup(base.get()));
    // At position 1 the same argument joins it to the RDN of the country, so both carry number 0
    // and the later numbers stay as they were.
    ASSERT_TRUE(X509_NAME_add_entry(n.get(), entry, 1, -1));
    EXPECT_EQ(sets(n.get()), (std::vector<int>{0, 0, 1, 2}));
    // Deleting one of two entries of an RDN renumbers nothing.
    X509_NAME_ENTRY_free(X509_NAME_delete_entry(n.get(), 1));
    EXPECT_EQ(sets(n.get()), (std::vector<int>{0, 1, 2}));
  }
  {
    UniqueName n(X509_NAME_dup(base.get()));
    // Here the removed entry was alone in its RDN, so the RDN vanishes and the common name moves
    // from 2 to 1 to close the gap.
    X509_NAME_ENTRY_free(X509_NAME_delete_entry(n.get(), 1));
    EXPECT_EQ(sets(n.get()), (std::vector<int>{0, 1}));
  }
  X509_NAME_ENTRY_free(entry);
}

TEST(X509NameTest, TextLookup) {
  UniqueName name = NameOf({{"CN", "Hello"}});
  char buf[6];
  // "Hello" needs five characters and a terminator. A size of 5 is refused with -1 rather than cut
  // short, and 6 returns 5, the length without the terminator.
  EXPECT_EQ(X509_NAME_get_text_by_NID(name.get(), NID_commonName, buf, 5), -1);
  EXPECT_EQ(X509_NAME_get_text_by_NID(name.get(), NID_commonName, buf, 6), 5);
  EXPECT_STREQ(buf, "Hello");
  // A null buffer asks for the length and ignores the size given with it.
  EXPECT_EQ(X509_NAME_get_text_by_NID(name.get(), NID_commonName, nullptr, 0), 5);
  EXPECT_EQ(X509_NAME_get_text_by_NID(name.get(), NID_organizationName, buf, 6), -1);
  // The last argument is the position after which the search starts: -1 includes entry 0, while 0
  // skips past it and finds no second common name.
  EXPECT_EQ(X509_NAME_get_index_by_NID(name.get(), NID_commonName, -1), 0);
  EXPECT_EQ(X509_NAME_get_index_by_NID(name.get(), NID_commonName, 0), -1);
}

TEST(X509NameTest, UnsortedMultiValuedRdnKeepsItsBytes) {
  // SET { CN=aaaa, CN=b } is not in DER order (the members sort by their encodings).
  const std::vector<uint8_t> der = kryptal_test::FromHex(
      "30193117300b0603550403130461616161"
      "3008060355040313016" "2");
  // Inside the SET the lengths are 13 + 10 = 23, or 0x17. The first member starts 30 0b and the
  // second 30 08, so sorting by encoding would swap them, and an encoder that rebuilt the name
  // could not return these bytes.
  const uint8_t *p = der.data();
  UniqueName name(d2i_X509_NAME(nullptr, &p, static_cast<long>(der.size())));
  ASSERT_TRUE(name != nullptr);
  uint8_t *out = nullptr;
  int len = i2d_X509_NAME(name.get(), &out);
  ASSERT_GT(len, 0);
  EXPECT_EQ(std::vector<uint8_t>(out, out + len), der);
  OPENSSL_free(out);
  // After an edit the name is written in DER order.
  ASSERT_TRUE(X509_NAME_add_entry_by_txt(name.get(), "O", MBSTRING_UTF8,
                                         reinterpret_cast<const uint8_t *>("x"), -1, -1, 0));
  // Entry 2 is the one just added, so the name has its old content again. The received bytes were
  // dropped by the edit, however, and the encoding below is built from the entries with the
  // shorter member first.
  X509_NAME_ENTRY_free(X509_NAME_delete_entry(name.get(), 2));
  out = nullptr;
  len = i2d_X509_NAME(name.get(), &out);
  ASSERT_GT(len, 0);
  EXPECT_EQ(kryptal_test::Hex(out, static_cast<size_t>(len)),
            "301931173008060355040313016"
            "2300b0603550403130461616161");
  OPENSSL_free(out);
}

// Every certificate of the system bundle round-trips, and the hashed-directory links name
// their targets by subject hash.
TEST(X509BundleTest, BundleCertificatesRoundTripAndHash) {
  // Relies on the place and the names used by Debian-style systems; on a machine without this file
  // the test fails at the next line instead of being skipped.
  std::ifstream in("/etc/ssl/certs/ca-certificates.crt");
  ASSERT_TRUE(in.good());
  std::string line, b64;
  int count = 0;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line == "-----BEGIN CERTIFICATE-----") {
      inside = true;
      b64.clear();
    } else if (line == "-----END CERTIFICATE-----") {
      inside = false;
      // Base64 text is longer than what it decodes to, so its own length is a sufficient buffer
      // size. The vector is cut to the real length afterwards.
      std::vector<uint8_t> der(b64.size());
      size_t der_len;
      ASSERT_TRUE(EVP_DecodeBase64(der.data(), &der_len, der.size(),
                                   reinterpret_cast<const uint8_t *>(b64.data()), b64.size()));
      der.resize(der_len);
      UniqueX509 x = Decode(der);
      ASSERT_TRUE(x != nullptr) << count;
      EXPECT_EQ(Encode(x.get()), der) << count;
      uint8_t *tbs = nullptr;
      int tbs_len = i2d_re_X509_tbs(x.get(), &tbs);
      EXPECT_EQ(std::vector<uint8_t>(tbs, tbs + (tbs_len > 0 ? tbs_len : 0)), FirstElement(der))
          << count;
      OPENSSL_free(tbs);
      EVP_PKEY *pkey = X509_get0_pubkey(x.get());
      // Some roots may use a key this library cannot read; they still have to round-trip. The
      // others are self-signed, so their own key must verify them.
      if (pkey != nullptr) {
        EXPECT_EQ(X509_verify(x.get(), pkey), 1) << count;
      }
      // Drops the errors left by an unreadable key, so they cannot leak into the next certificate.
      ERR_clear_error();
      count++;
    } else if (inside) {
      b64 += line;
    }
  }
  // Guards against a bundle that is present but nearly empty, where the loop above would pass
  // without testing much.
  EXPECT_GT(count, 100);

  int links = 0;
  for (const auto &entry : fs::directory_iterator("/etc/ssl/certs")) {
    std::string file = entry.path().filename().string();
    // Hashed links have eight hex digits, a dot and one digit, as in 0123abcd.0, which makes ten
    // characters. Other names in the directory are skipped.
    if (file.size() != 10 || file[8] != '.') {
      continue;
    }
    // Each hashed link names one PEM certificate.
    std::ifstream pem(entry.path());
    std::string text, body;
    bool in_body = false;
    while (std::getline(pem, text)) {
      // Searching backwards from position 0 can match just at the start of the line, so this is a
      // prefix test. The loop stops at the first END line, and a file with further blocks would
      // contribute its first one.
      if (text.rfind("-----BEGIN", 0) == 0) {
        in_body = true;
      } else if (text.rfind("-----END", 0) == 0) {
        break;
      } else if (in_body) {
        body += text;
      }
    }
    std::vector<uint8_t> der(body.size());
    size_t der_len;
    ASSERT_TRUE(EVP_DecodeBase64(der.data(), &der_len, der.size(),
                                 reinterpret_cast<const uint8_t *>(body.data()), body.size()))
        << file;
    der.resize(der_len);
    UniqueX509 x = Decode(der);
    ASSERT_TRUE(x != nullptr) << file;
    char hex[9];
    // Eight digits with leading zeros, as in the link name; the ninth byte holds the terminator.
    snprintf(hex, sizeof(hex), "%08x", X509_subject_name_hash(x.get()));
    EXPECT_EQ(file.substr(0, 8), hex);
    links++;
  }
  EXPECT_GT(links, 100);
}

// One openssl call prints the four hashes on a line each, in the order of the options. The format
// string below has to list ours in that order, because the two texts are compared as a whole.
TEST_F(X509Test, NameHashesMatchOpenssl) {
  for (const char *name : {"rsa_sha256", "v1", "p521"}) {
    SCOPED_TRACE(name);
    std::string path = Path(std::string(name) + ".der").string();
    std::string out = Openssl("openssl x509 -inform DER -in " + path +
                          " -noout -subject_hash -subject_hash_old -issuer_hash -issuer_hash_old");
    UniqueX509 x = Decode(ReadFile(path));
    char expected[64];
    snprintf(expected, sizeof(expected), "%08x\n%08x\n%08x\n%08x\n",
             X509_subject_name_hash(x.get()), X509_subject_name_hash_old(x.get()),
             X509_issuer_name_hash(x.get()), X509_issuer_name_hash_old(x.get()));
    EXPECT_EQ(out, expected);
  }
}

// ---- CRLs and requests ----

TEST_F(X509Test, CrlSignedHereLookupsAndOpensslCheck) {
  // The CRL is built and signed here, checked by openssl, and then decoded again for the lookups.
  // The lookups run on the decoded object, so they depend on what the encoding carries.
  UniquePkey pkey = LoadPrivateKey(Path("key_rsa.der"));
  UniqueX509 ca = Decode(ReadFile(Path("rsa_sha256.der")));
  UniqueCrl crl(X509_CRL_new());
  // Entry extensions, such as the reason added below, need a version 2 CRL.
  ASSERT_TRUE(X509_CRL_set_version(crl.get(), X509_CRL_VERSION_2));
  ASSERT_TRUE(X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(ca.get())));
  ASN1_TIME *now = ASN1_TIME_set(nullptr, time(nullptr));
  ASSERT_TRUE(X509_CRL_set1_lastUpdate(crl.get(), now));
  // Entries out of serial order; lookups sort them.
  for (long serial : {30L, 10L, 20L}) {
    X509_REVOKED *rev = X509_REVOKED_new();
    ASN1_INTEGER *s = ASN1_INTEGER_new();
    ASN1_INTEGER_set(s, serial);
    // The serial is copied into the entry, so s can be freed right after. The same holds for the
    // shared date, which is released after the loop.
    ASSERT_TRUE(X509_REVOKED_set_serialNumber(rev, s));
    ASSERT_TRUE(X509_REVOKED_set_revocationDate(rev, now));
    ASN1_INTEGER_free(s);
    // Just the middle serial gets a reason, so the lookups below can tell an entry with one from
    // entries without.
    if (serial == 20) {
      ASN1_ENUMERATED *reason = ASN1_ENUMERATED_new();
      ASN1_ENUMERATED_set(reason, 1);
      ASSERT_EQ(X509_REVOKED_add1_ext_i2d(rev, NID_CRLReason, reason, 0, 0), 1);
      ASN1_ENUMERATED_free(reason);
    }
    // The CRL takes ownership of rev, so there is no free for it in this loop.
    ASSERT_TRUE(X509_CRL_add0_revoked(crl.get(), rev));
  }
  ASN1_TIME_free(now);
  ASSERT_GT(X509_CRL_sign(crl.get(), pkey.get(), EVP_sha256()), 0);
  uint8_t *der = nullptr;
  int len = i2d_X509_CRL(crl.get(), &der);
  ASSERT_GT(len, 0);
  std::vector<uint8_t> crl_der(der, der + len);
  OPENSSL_free(der);
  // The CRL is written to disk for openssl; the certificate converted next is the one whose
  // subject became the issuer, so it can vouch for the signature.
  WriteFile(Path("ours.crl"), crl_der);
  Openssl("openssl x509 -inform DER -in " + Path("rsa_sha256.der").string() + " -out " +
      Path("ca.pem").string());
  std::string verdict = Openssl("openssl crl -inform DER -in " + Path("ours.crl").string() +
                            " -noout -CAfile " + Path("ca.pem").string());
  EXPECT_NE(verdict.find("verify OK"), std::string::npos) << verdict;

  const uint8_t *p = crl_der.data();
  UniqueCrl decoded(d2i_X509_CRL(nullptr, &p, static_cast<long>(crl_der.size())));
  ASSERT_TRUE(decoded != nullptr);
  EXPECT_EQ(X509_CRL_verify(decoded.get(), pkey.get()), 1);
  ASN1_INTEGER *wanted = ASN1_INTEGER_new();
  for (long serial : {10L, 20L, 30L}) {
    ASN1_INTEGER_set(wanted, serial);
    X509_REVOKED *rev = nullptr;
    ASSERT_EQ(X509_CRL_get0_by_serial(decoded.get(), &rev, wanted), 1) << serial;
    // Serial 20 gives the stored reason 1. The other two have no reason extension, which is
    // reported as -1 and not as some default reason.
    EXPECT_EQ(X509_REVOKED_get_reason_code(rev), serial == 20 ? 1 : -1);
  }
  // 11 falls between two listed serials, so a search in sorted order has to end without a match
  // instead of returning a neighbour.
  ASN1_INTEGER_set(wanted, 11);
  EXPECT_EQ(X509_CRL_get0_by_serial(decoded.get(), nullptr, wanted), 0);
  ASN1_INTEGER_free(wanted);
  // Sorting for lookups leaves the encoding alone.
  der = nullptr;
  len = i2d_X509_CRL(decoded.get(), &der);
  EXPECT_EQ(std::vector<uint8_t>(der, der + len), crl_der);
  OPENSSL_free(der);

  // By certificate: the serial matches only with the CRL's issuer.
  UniqueX509 subject(X509_new());
  // The lookup by certificate needs nothing but a serial and an issuer, so an otherwise blank
  // certificate will do.
  ASN1_INTEGER_set(X509_get_serialNumber(subject.get()), 30);
  ASSERT_TRUE(X509_set_issuer_name(subject.get(), X509_get_subject_name(ca.get())));
  EXPECT_EQ(X509_CRL_get0_by_cert(decoded.get(), nullptr, subject.get()), 1);
  UniqueName other = NameOf({{"CN", "someone else"}});
  ASSERT_TRUE(X509_set_issuer_name(subject.get(), other.get()));
  EXPECT_EQ(X509_CRL_get0_by_cert(decoded.get(), nullptr, subject.get()), 0);
}

TEST_F(X509Test, CrlConcurrentFirstLookups) {
  UniquePkey pkey = LoadPrivateKey(Path("key_rsa.der"));
  UniqueCrl crl(X509_CRL_new());
  ASN1_TIME *now = ASN1_TIME_set(nullptr, time(nullptr));
  ASSERT_TRUE(X509_CRL_set1_lastUpdate(crl.get(), now));
  // The serials are added from 200 down to 1, the reverse of sorted order, so the first lookup has
  // real sorting to do while other threads arrive.
  for (long serial = 200; serial > 0; serial--) {
    X509_REVOKED *rev = X509_REVOKED_new();
    ASN1_INTEGER_set(const_cast<ASN1_INTEGER *>(X509_REVOKED_get0_serialNumber(rev)), serial);
    ASSERT_TRUE(X509_REVOKED_set_revocationDate(rev, now));
    ASSERT_TRUE(X509_CRL_add0_revoked(crl.get(), rev));
  }
  ASN1_TIME_free(now);
  ASSERT_GT(X509_CRL_sign(crl.get(), pkey.get(), EVP_sha256()), 0);
  uint8_t *der = nullptr;
  int len = i2d_X509_CRL(crl.get(), &der);
  const uint8_t *p = der;
  // The CRL is decoded afresh so that no lookup has touched it yet; the threads below make the
  // first ones, all on the same object.
  UniqueCrl decoded(d2i_X509_CRL(nullptr, &p, len));
  OPENSSL_free(der);
  ASSERT_TRUE(decoded != nullptr);
  std::vector<std::thread> threads;
  std::vector<int> found(8, 0);
  for (int t = 0; t < 8; t++) {
    // The references reach shared data, but t is taken by value since the loop changes it. Each
    // thread writes to its own element of found, so the counters need no lock.
    threads.emplace_back([&, t] {
      ASN1_INTEGER *s = ASN1_INTEGER_new();
      // The loop visits 1, 8 and so on up to 197, which is 29 serials. Adding t % 7 pushes the
      // last one past 200 for t from 4 to 6, leaving 28 hits, so the bound of 25 below holds for
      // each thread.
      for (long serial = 1; serial <= 200; serial += 7) {
        ASN1_INTEGER_set(s, serial + t % 7);
        found[t] += X509_CRL_get0_by_serial(decoded.get(), nullptr, s);
      }
      ASN1_INTEGER_free(s);
    });
  }
  for (auto &thread : threads) {
    // The counters are read just after this join, which also keeps decoded alive for as long as a
    // thread uses it.
    thread.join();
  }
  for (int t = 0; t < 8; t++) {
    EXPECT_GT(found[t], 25) << t;
  }
}

// Starts from openssl's request, adds extensions, signs again and hands the result back to
// openssl. The step in between, adding without signing, must leave the encoding as received.
TEST_F(X509Test, OpensslRequestsVerifyAndCarryExtensions) {
  std::string d = dir_->string();
  Openssl("openssl req -new -key " + d + "/key_rsa.pem -subj '/CN=req' -addext "
      "'subjectAltName=DNS:example.com' -addext 'keyUsage=critical,digitalSignature' "
      "-outform DER -out " + d + "/req.der");
  std::vector<uint8_t> der = ReadFile(Path("req.der"));
  const uint8_t *p = der.data();
  UniqueReq req(d2i_X509_REQ(nullptr, &p, static_cast<long>(der.size())));
  ASSERT_TRUE(req != nullptr);
  EVP_PKEY *pub = X509_REQ_get0_pubkey(req.get());
  ASSERT_TRUE(pub != nullptr);
  EXPECT_EQ(X509_REQ_verify(req.get(), pub), 1);
  STACK_OF(X509_EXTENSION) *exts = X509_REQ_get_extensions(req.get());
  ASSERT_TRUE(exts != nullptr);
  // The two extensions come back in the order of the options, which the index checks that follow
  // depend on.
  ASSERT_EQ(sk_X509_EXTENSION_num(exts), 2u);
  EXPECT_EQ(OBJ_obj2nid(X509_EXTENSION_get_object(sk_X509_EXTENSION_value(exts, 0))),
            NID_subjectAltName);
  EXPECT_EQ(X509_EXTENSION_get_critical(sk_X509_EXTENSION_value(exts, 1)), 1);

  // Added but not signed: the request still encodes as received.
  ASSERT_TRUE(X509_REQ_add_extensions(req.get(), exts));
  uint8_t *out = nullptr;
  int len = i2d_X509_REQ(req.get(), &out);
  // The signed part is kept as it was received, so the change stays out of the output until the
  // request is signed again.
  EXPECT_EQ(std::vector<uint8_t>(out, out + len), der);
  OPENSSL_free(out);
  sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);

  // Signed here, checked by openssl.
  UniquePkey pkey = LoadPrivateKey(Path("key_rsa.der"));
  // Signing builds the signed part from the current fields, so the extensions added above are
  // covered from here on.
  ASSERT_GT(X509_REQ_sign(req.get(), pkey.get(), EVP_sha256()), 0);
  out = nullptr;
  len = i2d_X509_REQ(req.get(), &out);
  WriteFile(Path("ours.req"), std::vector<uint8_t>(out, out + len));
  OPENSSL_free(out);
  std::string verdict =
      Openssl("openssl req -inform DER -in " + Path("ours.req").string() + " -verify -noout");
  EXPECT_NE(verdict.find("verify OK"), std::string::npos) << verdict;
}

TEST(X509RequestTest, AttributeValues) {
  X509_ATTRIBUTE *attr = X509_ATTRIBUTE_new();
  ASSERT_TRUE(X509_ATTRIBUTE_set1_object(attr, OBJ_nid2obj(NID_challengePassword)));
  // A type of 0 stores no value but still succeeds, so the return value alone does not show that
  // something was added; the count does.
  EXPECT_EQ(X509_ATTRIBUTE_set1_data(attr, 0, reinterpret_cast<const uint8_t *>("hello"), 5), 1);
  EXPECT_EQ(X509_ATTRIBUTE_count(attr), 0);
  ASSERT_EQ(X509_ATTRIBUTE_set1_data(attr, V_ASN1_IA5STRING,
                                     reinterpret_cast<const uint8_t *>("hello"), 5),
            1);
  EXPECT_EQ(X509_ATTRIBUTE_count(attr), 1);
  ERR_clear_error();
  // Asking for another string type than the stored one gives null with an error and makes no
  // conversion. The right type then returns the value.
  EXPECT_EQ(X509_ATTRIBUTE_get0_data(attr, 0, V_ASN1_UTF8STRING, nullptr), nullptr);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), X509_R_WRONG_TYPE);
  EXPECT_NE(X509_ATTRIBUTE_get0_data(attr, 0, V_ASN1_IA5STRING, nullptr), nullptr);
  X509_ATTRIBUTE_free(attr);
}

}  // namespace

namespace {

std::string PrintName(const X509_NAME *name, unsigned long flags) {
  BIO *bio = BIO_new(BIO_s_mem());
  // openssl indents the multi-line form by four.
  int indent = (flags & XN_FLAG_SEP_MASK) == XN_FLAG_SEP_MULTILINE ? 4 : 0;
  // The length is kept for the second call below, which prints to no BIO at all and must announce
  // the same number.
  int len = X509_NAME_print_ex(bio, name, indent, flags);
  const uint8_t *data;
  size_t data_len;
  BIO_mem_contents(bio, &data, &data_len);
  // The contents still belong to the BIO, so they are copied into the string before it is freed.
  std::string out(reinterpret_cast<const char *>(data), data_len);
  BIO_free(bio);
  EXPECT_EQ(X509_NAME_print_ex(nullptr, name, indent, flags), len);
  return out;
}

// Each openssl option name is paired with the flag value that should give the same text. The
// expected text is taken from openssl at run time, so the pairing is what has to stay right.
TEST_F(X509Test, NameTextFormsMatchOpenssl) {
  struct Case {
    const char *nameopt;
    unsigned long flags;
  };
  const Case cases[] = {
      {"oneline", 0x82031f},
      {"RFC2253", 0x1110317},
      {"multiline", 0x2a40006},
  };
  for (const char *cert : {"rsa_sha256", "v1"}) {
    std::string path = Path(std::string(cert) + ".der").string();
    UniqueX509 x = Decode(ReadFile(path));
    ASSERT_TRUE(x != nullptr);
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(cert) + " " + c.nameopt);
      std::string expected = Openssl("openssl x509 -inform DER -in " + path +
                                     " -noout -subject -nameopt " + c.nameopt);
      // openssl prefixes "subject=" and ends with a newline.
      std::string prefix = "subject=";
      ASSERT_EQ(expected.rfind(prefix, 0), 0u) << expected;
      expected = expected.substr(prefix.size());
      // The multi-line form begins with a line break after the prefix, which is not part of the
      // name and has to go. The one-line forms skip this.
      if (!expected.empty() && expected.front() == '\n') {
        expected.erase(0, 1);
      }
      expected.pop_back();
      EXPECT_EQ(PrintName(X509_get_subject_name(x.get()), c.flags), expected);
    }
    // The old slash-separated form has its own function here and is compared with prefix and
    // newline left on.
    std::string compat = Openssl("openssl x509 -inform DER -in " + path +
                                 " -noout -subject -nameopt compat");
    char *oneline = X509_NAME_oneline(X509_get_subject_name(x.get()), nullptr, 0);
    ASSERT_NE(oneline, nullptr);
    EXPECT_EQ("subject=" + std::string(oneline) + "\n", compat);
    OPENSSL_free(oneline);
  }
}

TEST(X509NameTest, OnelineEscapesAndBuffer) {
  UniqueName name = NameOf({{"O", "a\nb"}, {"CN", "second"}});
  char *text = X509_NAME_oneline(name.get(), nullptr, 0);
  ASSERT_NE(text, nullptr);
  // The line feed in the value comes out as the four characters \x0A; the doubled backslash is the
  // C++ spelling of one.
  EXPECT_STREQ(text, "/O=a\\x0Ab/CN=second");
  OPENSSL_free(text);
  char small[16];
  // The first entry takes 9 characters and the second 10 more. 19 and a terminator do not fit in
  // 16, so the second entry is left out whole and the text ends at an entry boundary.
  EXPECT_STREQ(X509_NAME_oneline(name.get(), small, sizeof(small)), "/O=a\\x0Ab");
  EXPECT_STREQ(X509_NAME_oneline(nullptr, small, sizeof(small)), "NO X509_NAME");

  UniqueName slashed = NameOf({{"O", "a/b"}, {"CN", "c"}});
  BIO *bio = BIO_new(BIO_s_mem());
  ASSERT_EQ(X509_NAME_print(bio, slashed.get(), 0), 1);
  const uint8_t *data;
  size_t len;
  BIO_mem_contents(bio, &data, &len);
  // Here the separator is a comma and a space, so the slash inside the value is printed as it is
  // and cannot be taken for one.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(data), len), "O=a/b, CN=c");
  BIO_free(bio);
  // This flag selects long field names but sets no separator, and printing without one is refused.
  EXPECT_EQ(X509_NAME_print_ex(nullptr, slashed.get(), 0, XN_FLAG_FN_LN), -1);
}

// Covers how the BIO readers find the end of an element and how much they accept. The same 150,000
// bytes go to the key reader and the certificate reader, whose limits differ.
TEST_F(X509Test, StreamWrappersAndReadLimits) {
  std::vector<uint8_t> der = ReadFile(Path("rsa_sha256.der"));
  BIO *bio = BIO_new_mem_buf(der.data(), static_cast<ossl_ssize_t>(der.size()));
  UniqueX509 x(d2i_X509_bio(bio, nullptr));
  BIO_free(bio);
  ASSERT_TRUE(x != nullptr);
  EXPECT_EQ(Encode(x.get()), der);

  // A 150,000-byte element: too large for a key, read in full as a certificate (whose
  // decode then fails on the content, not on the size).
  // A complete element of exactly 150,000 bytes (149,995 of content).
  std::vector<uint8_t> big = {0x30, 0x83, 0x02, 0x49, 0xeb};
  big.resize(150000, 0);
  bio = BIO_new_mem_buf(big.data(), static_cast<ossl_ssize_t>(big.size()));
  ERR_clear_error();
  EXPECT_EQ(d2i_RSAPrivateKey_bio(bio, nullptr), nullptr);
  BIO_free(bio);
  // The certificate reader takes all of it in and then finds no certificate inside.
  bio = BIO_new_mem_buf(big.data(), static_cast<ossl_ssize_t>(big.size()));
  EXPECT_EQ(d2i_X509_bio(bio, nullptr), nullptr);
  // Nothing is left in the BIO, so the failure came after reading. A refusal by size would have
  // left bytes behind.
  EXPECT_EQ(BIO_pending(bio), 0u);
  BIO_free(bio);

  // A certificate that large: one extension carrying 150,000 bytes, signed here.
  UniquePkey pkey = LoadPrivateKey(Path("key_rsa.der"));
  UniqueX509 large = Decode(der);
  std::vector<uint8_t> filler(150000, 0x41);
  ASN1_OCTET_STRING *value = ASN1_OCTET_STRING_new();
  ASSERT_TRUE(ASN1_OCTET_STRING_set(value, filler.data(), static_cast<int>(filler.size())));
  ASN1_OBJECT *oid = OBJ_txt2obj("1.2.3.4", 1);
  // The extension is made from copies, so the identifier and the value are freed right after it.
  X509_EXTENSION *ext = X509_EXTENSION_create_by_OBJ(nullptr, oid, 0, value);
  ASN1_OBJECT_free(oid);
  ASN1_OCTET_STRING_free(value);
  ASSERT_TRUE(X509_add_ext(large.get(), ext, -1));
  X509_EXTENSION_free(ext);
  // The added extension changes the signed part, so the certificate is signed again before it is
  // encoded.
  ASSERT_GT(X509_sign(large.get(), pkey.get(), EVP_sha256()), 0);
  std::vector<uint8_t> large_der = Encode(large.get());
  // Makes sure that the certificate really passes the size tried above, or the read below would
  // prove little.
  ASSERT_GT(large_der.size(), 150000u);
  bio = BIO_new_mem_buf(large_der.data(), static_cast<ossl_ssize_t>(large_der.size()));
  UniqueX509 read_back(d2i_X509_bio(bio, nullptr));
  BIO_free(bio);
  ASSERT_TRUE(read_back != nullptr);
  EXPECT_EQ(Encode(read_back.get()), large_der);
}

}  // namespace

namespace {

std::string PrintCert(X509 *x) {
  BIO *bio = BIO_new(BIO_s_mem());
  // A result of 1 is success here, unlike the name printers, which return a length.
  EXPECT_EQ(X509_print_ex(bio, x, 0, 0), 1);
  const uint8_t *data;
  size_t len;
  BIO_mem_contents(bio, &data, &len);
  std::string out(reinterpret_cast<const char *>(data), len);
  BIO_free(bio);
  return out;
}

// The lines of |text| from the one starting with |from| up to (not including) the first later
// line that starts with fewer than |depth| spaces.
std::string Section(const std::string &text, const std::string &from, size_t depth) {
  std::istringstream in(text);
  std::string line, out;
  bool inside = false;
  while (std::getline(in, line)) {
    // Matches the first line with this exact indentation. The header is added without the depth
    // test, as it is itself indented less than the lines under it.
    if (!inside && line.rfind(from, 0) == 0) {
      inside = true;
      out += line + "\n";
      continue;
    }
    if (inside) {
      size_t spaces = line.find_first_not_of(' ');
      // A blank line ends the section too, because it has no first non-space character.
      if (spaces == std::string::npos || spaces < depth) {
        break;
      }
      out += line + "\n";
    }
  }
  return out;
}

// Two serials are used because they print in different ways: 258 is small enough to appear as
// decimal and hex on the header line, while the 20-byte one is too long for that.
TEST_F(X509Test, PrintingMatchesOpenssl) {
  std::string d = dir_->string();
  Openssl("openssl req -x509 -new -key " + d + "/key_rsa.pem -subj '/CN=print' -days 30 "
          "-set_serial 258 -outform DER -out " + d + "/serial258.der");
  Openssl("openssl req -x509 -new -key " + d + "/key_rsa.pem -subj '/CN=print' -days 30 "
          "-set_serial 0x7f0102030405060708090a0b0c0d0e0f10111213 -outform DER -out " + d +
          "/serial20.der");
  for (const char *name : {"serial258", "serial20"}) {
    SCOPED_TRACE(name);
    std::string path = Path(std::string(name) + ".der").string();
    std::string expected = Openssl("openssl x509 -inform DER -in " + path + " -noout -text");
    UniqueX509 x = Decode(ReadFile(path));
    ASSERT_TRUE(x != nullptr);
    std::string ours = PrintCert(x.get());
    // The headers sit at 8 spaces and what belongs to them lies deeper, so a depth of 9 stops each
    // section at the next header. Both texts are cut the same way before they are compared.
    for (const char *section : {"        Version:", "        Serial Number:", "        Validity",
                                "        Subject Public Key Info:"}) {
      EXPECT_EQ(Section(ours, section, 9), Section(expected, section, 9)) << section;
      // Two missing sections would compare equal, so an empty one has to fail on its own.
      EXPECT_FALSE(Section(ours, section, 9).empty()) << section;
    }
  }
  UniqueX509 x = Decode(ReadFile(Path("serial258.der")));
  std::string ours = PrintCert(x.get());
  EXPECT_NE(ours.find("        Serial Number: 258 (0x102)\n"), std::string::npos) << ours;
  // The 256-byte signature: 14 lines of 18 bytes and one of 4, each after 9 spaces.
  std::string sig =
      Section(ours.substr(ours.rfind("    Signature Algorithm:")), "    Signature Algorithm:", 9);
  // The text was cut at the last occurrence of the heading, since the algorithm is printed once
  // inside the signed data and once in front of the signature.
  std::istringstream lines(sig);
  std::string line;
  // Skips the heading, so the count covers just the lines of hex.
  std::getline(lines, line);
  int count = 0;
  while (std::getline(lines, line)) {
    EXPECT_EQ(line.rfind("         ", 0), 0u) << line;
    // Each byte prints as two digits and a colon. A full line is 9 + 18 * 3 = 63 characters with
    // its closing colon; the last has no colon at the end, so it is 9 + 4 * 3 - 1 = 20. In bytes,
    // 14 * 18 + 4 = 256.
    EXPECT_EQ(line.size(), count < 14 ? 9u + 18 * 3 - 1 + 1 : 9u + 4 * 3 - 1) << line;
    count++;
  }
  EXPECT_EQ(count, 15);
}

// The printer is given an algorithm on its own, so no certificate with such parameters is needed.
// A PSS field left out of the SEQUENCE takes its default, and an empty SEQUENCE therefore shows
// the defaults of all four.
TEST_F(X509Test, PssParametersPrintTheirDefaults) {
  UniqueX509 x = Decode(ReadFile(Path("rsa_sha256.der")));
  X509_ALGOR pss;
  pss.algorithm = OBJ_nid2obj(NID_rsassaPss);
  pss.parameter = ASN1_TYPE_new();
  ASN1_STRING *empty = ASN1_STRING_type_new(V_ASN1_SEQUENCE);
  const uint8_t kEmptySequence[] = {0x30, 0x00};
  ASSERT_TRUE(ASN1_STRING_set(empty, kEmptySequence, 2));
  // The parameter now owns the string, so the ASN1_TYPE_free below releases it as well.
  ASN1_TYPE_set(pss.parameter, V_ASN1_SEQUENCE, empty);
  BIO *bio = BIO_new(BIO_s_mem());
  ASSERT_EQ(X509_signature_print(bio, &pss, nullptr), 1);
  // The text is already in the BIO, so the parameter can be freed before the output is read.
  ASN1_TYPE_free(pss.parameter);
  const uint8_t *data;
  size_t len;
  BIO_mem_contents(bio, &data, &len);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(data), len),
            "    Signature Algorithm: rsassaPss\n"
            "         Hash Algorithm: sha1 (default)\n"
            "         Mask Algorithm: mgf1 with sha1 (default)\n"
            "         Salt Length: 0x14 (default)\n"
            "         Trailer Field: 0xBC (default)\n"
            "\n");
  BIO_free(bio);
}

}  // namespace

namespace {

// SEQUENCE { |prefix| || contents of |seq| }: the element with bytes added at the front.
std::vector<uint8_t> PrependToSequence(const std::vector<uint8_t> &seq,
                                       const std::vector<uint8_t> &prefix) {
  // Strips the old header and writes a new one, since the added bytes change the length. Passing
  // the empty SEQUENCE 30 00 turns this into a plain wrapper around prefix, which other tests use
  // to build a SEQUENCE from its contents.
  CBS cbs, contents;
  CBS_init(&cbs, seq.data(), seq.size());
  EXPECT_TRUE(CBS_get_asn1(&cbs, &contents, CBS_ASN1_SEQUENCE));
  CBB cbb, child;
  EXPECT_TRUE(CBB_init(&cbb, 0));
  EXPECT_TRUE(CBB_add_asn1(&cbb, &child, CBS_ASN1_SEQUENCE));
  EXPECT_TRUE(CBB_add_bytes(&child, prefix.data(), prefix.size()));
  EXPECT_TRUE(CBB_add_bytes(&child, CBS_data(&contents), CBS_len(&contents)));
  uint8_t *out;
  size_t out_len;
  // Finishing closes the open child, fills in its length and hands the buffer to the caller, who
  // frees it.
  EXPECT_TRUE(CBB_finish(&cbb, &out, &out_len));
  std::vector<uint8_t> ret(out, out + out_len);
  OPENSSL_free(out);
  return ret;
}

// DER leaves out a field that has its default value, so a written version 1 is unusual. The
// decoder accepts it, and the encoder has to return the same bytes until the certificate is
// edited.
TEST_F(X509Test, ExplicitVersionOneKeepsItsBytes) {
  std::vector<uint8_t> der = ReadFile(Path("v1.der"));
  std::vector<uint8_t> tbs = FirstElement(der);
  {
    // No version field: the serial comes first.
    CBS cbs, contents;
    CBS_init(&cbs, tbs.data(), tbs.size());
    ASSERT_TRUE(CBS_get_asn1(&cbs, &contents, CBS_ASN1_SEQUENCE));
    ASSERT_TRUE(CBS_peek_asn1_tag(&contents, CBS_ASN1_INTEGER));
  }
  // The prefix is [0] { INTEGER 0 }, the version field with version 1 written out; the encoding
  // counts from zero.
  std::vector<uint8_t> tbs_v0 = PrependToSequence(tbs, {0xa0, 0x03, 0x02, 0x01, 0x00});
  // The certificate: the new TBS followed by the old algorithm and signature.
  CBS cbs, contents, old_tbs;
  CBS_init(&cbs, der.data(), der.size());
  ASSERT_TRUE(CBS_get_asn1(&cbs, &contents, CBS_ASN1_SEQUENCE));
  // Moves past the old TBS, so what remains in contents is the algorithm and the signature, taken
  // over unchanged.
  ASSERT_TRUE(CBS_get_any_asn1_element(&contents, &old_tbs, nullptr, nullptr));
  std::vector<uint8_t> rest(CBS_data(&contents), CBS_data(&contents) + CBS_len(&contents));
  std::vector<uint8_t> body = tbs_v0;
  body.insert(body.end(), rest.begin(), rest.end());
  std::vector<uint8_t> cert = PrependToSequence({0x30, 0x00}, body);
  UniqueX509 x = Decode(cert);
  ASSERT_TRUE(x != nullptr);
  EXPECT_EQ(X509_get_version(x.get()), X509_VERSION_1);
  EXPECT_EQ(Encode(x.get()), cert);
  UniquePkey pkey = LoadPrivateKey(Path("key_rsa.der"));
  // The signature covers the TBS without the field, so this one no longer verifies.
  EXPECT_EQ(X509_verify(x.get(), pkey.get()), 0);
  ERR_clear_error();
  // Setting v1 removes the field.
  ASSERT_TRUE(X509_set_version(x.get(), X509_VERSION_1));
  uint8_t *out = nullptr;
  // Encoded without the field, the signed part is again the one openssl made, byte for byte.
  int len = i2d_re_X509_tbs(x.get(), &out);
  EXPECT_EQ(std::vector<uint8_t>(out, out + len), tbs);
  OPENSSL_free(out);
  // The cleared cache makes the TBS encode from its fields: the bytes that were signed.
  EXPECT_EQ(X509_verify(x.get(), pkey.get()), 1);
  // 3 would be version 4. The setter refuses it with the same error that the decoder gives for
  // such a certificate.
  EXPECT_EQ(X509_set_version(x.get(), 3), 0);
  EXPECT_EQ(ERR_peek_error(), 0x0B00008Cu);
}

// Edits the PSS parameters of a good certificate in two ways, both well-formed DER with a value
// that is not allowed. The unedited one is verified first, so the key and the signature are known
// to fit.
TEST_F(X509Test, PssParameterChecks) {
  UniquePkey pkey = LoadPrivateKey(Path("key_rsa.der"));
  std::vector<uint8_t> der = ReadFile(Path("rsa_pss.der"));
  UniqueX509 good = Decode(der);
  ASSERT_TRUE(good != nullptr);
  EXPECT_EQ(X509_verify(good.get(), pkey.get()), 1);
  const X509_ALGOR *alg;
  X509_get0_signature(nullptr, &alg, good.get());
  ASSERT_EQ(alg->parameter->type, V_ASN1_SEQUENCE);
  const ASN1_STRING *params = alg->parameter->value.sequence;
  // Copied as a complete element, header included, which is what PrependToSequence and the setter
  // below work with.
  std::vector<uint8_t> param_der(params->data, params->data + params->length);
  // Appended fields: trailerField 2; and saltLength -1 in place of 32.
  struct Case {
    const char *name;
    std::vector<uint8_t> params;
  };
  std::vector<uint8_t> salt32 = {0xa2, 0x03, 0x02, 0x01, 0x20};
  std::vector<uint8_t> trailer2 = param_der;
  {
    CBS cbs, contents;
    CBS_init(&cbs, param_der.data(), param_der.size());
    ASSERT_TRUE(CBS_get_asn1(&cbs, &contents, CBS_ASN1_SEQUENCE));
    std::vector<uint8_t> body(CBS_data(&contents), CBS_data(&contents) + CBS_len(&contents));
    // Adds [3] { INTEGER 2 } behind the existing fields. The fields are tagged in ascending order,
    // so a new trailerField belongs at the end.
    body.insert(body.end(), {0xa3, 0x03, 0x02, 0x01, 0x02});
    trailer2 = PrependToSequence({0x30, 0x00}, body);
  }
  std::vector<uint8_t> salt_negative = param_der;
  auto it = std::search(salt_negative.begin(), salt_negative.end(), salt32.begin(), salt32.end());
  ASSERT_NE(it, salt_negative.end());
  // salt32 is [2] { INTEGER 32 }, and its fifth byte is the value. Turning 0x20 into 0xff makes it
  // -1 without changing a length.
  it[4] = 0xff;
  const Case cases[] = {{"trailerField 2", trailer2}, {"saltLength -1", salt_negative}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    UniqueX509 x = Decode(der);
    X509_ALGOR edited;
    edited.algorithm = OBJ_nid2obj(NID_rsassaPss);
    edited.parameter = ASN1_TYPE_new();
    ASN1_STRING *seq = ASN1_STRING_type_new(V_ASN1_SEQUENCE);
    ASSERT_TRUE(ASN1_STRING_set(seq, c.params.data(), static_cast<ossl_ssize_t>(c.params.size())));
    ASN1_TYPE_set(edited.parameter, V_ASN1_SEQUENCE, seq);
    // Sets the algorithm on the certificate so that verification reads the edited parameters; the
    // signature stays as it was.
    ASSERT_TRUE(X509_set1_signature_algo(x.get(), &edited));
    ASN1_TYPE_free(edited.parameter);
    ERR_clear_error();
    EXPECT_EQ(X509_verify(x.get(), pkey.get()), 0);
    // The error must name the parameters. A plain signature failure would mean that the bad value
    // had been accepted and used.
    EXPECT_EQ(ERR_peek_error(), 0x0B000070u);
  }
}

// A CRL signed here with the given CRL extensions (raw DER values) and entries.
std::vector<uint8_t> MakeCrl(EVP_PKEY *pkey, X509_NAME *issuer,
                             const std::vector<std::pair<int, std::vector<uint8_t>>> &exts) {
  UniqueCrl crl(X509_CRL_new());
  EXPECT_TRUE(X509_CRL_set_version(crl.get(), X509_CRL_VERSION_2));
  EXPECT_TRUE(X509_CRL_set_issuer_name(crl.get(), issuer));
  // A fixed date keeps the CRL content independent of the clock.
  ASN1_TIME *now = ASN1_TIME_set(nullptr, 1700000000);
  EXPECT_TRUE(X509_CRL_set1_lastUpdate(crl.get(), now));
  ASN1_TIME_free(now);
  for (const auto &[nid, value] : exts) {
    ASN1_OCTET_STRING *oct = ASN1_OCTET_STRING_new();
    EXPECT_TRUE(ASN1_OCTET_STRING_set(oct, value.data(), static_cast<int>(value.size())));
    // The 1 marks each extension as critical, which the case with an unknown extension below
    // relies on.
    X509_EXTENSION *ext = X509_EXTENSION_create_by_NID(nullptr, nid, 1, oct);
    EXPECT_TRUE(X509_CRL_add_ext(crl.get(), ext, -1));
    // The CRL holds its own copy, so both the extension and its value are freed in each round.
    X509_EXTENSION_free(ext);
    ASN1_OCTET_STRING_free(oct);
  }
  EXPECT_GT(X509_CRL_sign(crl.get(), pkey, EVP_sha256()), 0);
  uint8_t *der = nullptr;
  int len = i2d_X509_CRL(crl.get(), &der);
  std::vector<uint8_t> out(der, der + len);
  OPENSSL_free(der);
  return out;
}

// Looks at what the decoder makes of the extension that limits the scope of a CRL. Some faults
// stop the decoding, as two copies or an unreadable value do; others let the CRL decode and show
// up in the flags.
TEST_F(X509Test, CrlIssuingDistributionPoint) {
  UniquePkey pkey = LoadPrivateKey(Path("key_rsa.der"));
  UniqueName issuer = NameOf({{"CN", "crl issuer"}});
  // IssuingDistributionPoint { onlyContainsUserCerts TRUE, onlyContainsCACerts TRUE }
  const std::vector<uint8_t> both = {0x30, 0x06, 0x81, 0x01, 0xff, 0x82, 0x01, 0xff};
  const std::vector<uint8_t> user = {0x30, 0x03, 0x81, 0x01, 0xff};
  struct Case {
    const char *name;
    std::vector<std::pair<int, std::vector<uint8_t>>> exts;
    // When this is false the two flag columns are not looked at, as there is no CRL to ask.
    bool decodes;
    uint32_t idp_flags;
    uint32_t ext_flags;
  };
  const Case cases[] = {
      {"none", {}, true, 0, 0},
      {"user only", {{NID_issuingDistributionPoint, user}}, true, 0x05, 0},
      {"user and CA", {{NID_issuingDistributionPoint, both}}, true, 0x0f, 0},
      {"two IDPs", {{NID_issuingDistributionPoint, user}, {NID_issuingDistributionPoint, user}},
       false, 0, 0},
      {"undecodable IDP", {{NID_issuingDistributionPoint, {0x04, 0x00}}}, false, 0, 0},
      {"critical unknown", {{NID_deltaCRL, {0x02, 0x01, 0x01}}}, true, 0, 0x200},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> der = MakeCrl(pkey.get(), issuer.get(), c.exts);
    const uint8_t *p = der.data();
    UniqueCrl crl(d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size())));
    // Compares both directions at once, so a CRL that decodes although it should not fails as
    // well.
    ASSERT_EQ(crl != nullptr, c.decodes);
    ERR_clear_error();
    if (crl != nullptr) {
      EXPECT_EQ(X509_CRL_get_idp_flags(crl.get()), c.idp_flags);
      EXPECT_EQ(X509_CRL_get_extension_flags(crl.get()), c.ext_flags);
      // Extension flags do not influence the signature check, so even the CRL with the unknown
      // critical extension verifies.
      EXPECT_EQ(X509_CRL_verify(crl.get(), pkey.get()), 1);
    }
  }
}

TEST_F(X509Test, OpensslGeneratedCrlsWithReasons) {
  std::string d = dir_->string();
  // The ca command keeps its state in files that must exist beforehand: an empty index, the next
  // CRL number and the next serial.
  Openssl("mkdir -p " + d + "/ca/newcerts && touch " + d + "/ca/index.txt && echo 01 > " + d +
          "/ca/crlnumber && echo 1000 > " + d + "/ca/serial");
  std::ofstream cnf(Path("ca.cnf"));
  cnf << "[ca]\ndefault_ca=d\n[d]\ndir=" << d << "/ca\ndatabase=" << d
      << "/ca/index.txt\nnew_certs_dir=" << d << "/ca/newcerts\nserial=" << d
      << "/ca/serial\ncrlnumber=" << d
      << "/ca/crlnumber\ndefault_md=sha256\ndefault_days=30\ndefault_crl_days=30\n"
         "policy=p\nunique_subject=no\n[p]\ncommonName=supplied\n[ext]\n"
         "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n"
         "basicConstraints=CA:FALSE\n[crlext]\nauthorityKeyIdentifier=keyid\n";
  // Closing flushes the configuration to disk, which has to happen before the first command reads
  // it.
  cnf.close();
  Openssl("openssl x509 -inform DER -in " + d + "/rsa_sha256.der -out " + d + "/ca.pem");
  // The order is tied to kReasonCodes below: leaf i is revoked for reasons[i] and must report code
  // i of that list.
  const char *reasons[] = {"keyCompromise", "superseded", "cessationOfOperation"};
  for (int i = 0; i < 3; i++) {
    std::string n = std::to_string(i);
    Openssl("openssl req -new -key " + d + "/key_p256.pem -subj '/CN=leaf" + n + "' -out " + d +
            "/leaf" + n + ".csr");
    Openssl("openssl ca -batch -config " + d + "/ca.cnf -extensions ext -keyfile " + d +
            "/key_rsa.pem -cert " + d + "/ca.pem -in " + d + "/leaf" + n + ".csr -out " + d +
            "/leaf" + n + ".pem");
    // Revoking just marks the certificate in the index. The CRL is made from that index, so this
    // has to come before the gencrl command.
    Openssl("openssl ca -config " + d + "/ca.cnf -keyfile " + d + "/key_rsa.pem -cert " + d +
            "/ca.pem -revoke " + d + "/leaf" + n + ".pem -crl_reason " + reasons[i]);
  }
  // One more certificate is issued and not revoked, to show that the lookup does not simply match
  // whatever this CA signed.
  Openssl("openssl req -new -key " + d + "/key_p256.pem -subj '/CN=kept' -out " + d + "/kept.csr");
  Openssl("openssl ca -batch -config " + d + "/ca.cnf -extensions ext -keyfile " + d +
          "/key_rsa.pem -cert " + d + "/ca.pem -in " + d + "/kept.csr -out " + d + "/kept.pem");
  Openssl("openssl ca -config " + d + "/ca.cnf -gencrl -keyfile " + d + "/key_rsa.pem -cert " +
          d + "/ca.pem -crlexts crlext -out " + d + "/ca.crl");
  Openssl("openssl crl -in " + d + "/ca.crl -outform DER -out " + d + "/ca.crl.der");
  std::vector<uint8_t> der = ReadFile(Path("ca.crl.der"));
  const uint8_t *p = der.data();
  UniqueCrl crl(d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size())));
  ASSERT_TRUE(crl != nullptr);
  uint8_t *out = nullptr;
  int len = i2d_X509_CRL(crl.get(), &out);
  EXPECT_EQ(std::vector<uint8_t>(out, out + len), der);
  OPENSSL_free(out);
  UniquePkey pkey = LoadPrivateKey(Path("key_rsa.der"));
  EXPECT_EQ(X509_CRL_verify(crl.get(), pkey.get()), 1);
  const int kReasonCodes[] = {1, 4, 5};
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    // The DER is passed on as base64 because the command's output comes back as text; -w0 keeps it
    // on one line, which the decoder needs.
    std::string pem = Openssl("openssl x509 -in " + d + "/leaf" + std::to_string(i) +
                              ".pem -outform DER | base64 -w0");
    std::vector<uint8_t> leaf_der(pem.size());
    size_t leaf_len;
    ASSERT_TRUE(EVP_DecodeBase64(leaf_der.data(), &leaf_len, leaf_der.size(),
                                 reinterpret_cast<const uint8_t *>(pem.data()), pem.size()));
    leaf_der.resize(leaf_len);
    UniqueX509 leaf = Decode(leaf_der);
    ASSERT_TRUE(leaf != nullptr);
    // Issued by `openssl ca` with extensions: byte for byte, and signed by the CA's key.
    EXPECT_EQ(Encode(leaf.get()), leaf_der);
    EXPECT_EQ(X509_verify(leaf.get(), pkey.get()), 1);
    X509_REVOKED *rev = nullptr;
    // The lookup goes by issuer and serial, both taken from the decoded leaf, and hands back the
    // entry with the reason.
    ASSERT_EQ(X509_CRL_get0_by_cert(crl.get(), &rev, leaf.get()), 1);
    EXPECT_EQ(X509_REVOKED_get_reason_code(rev), kReasonCodes[i]);
  }
  std::string kept = Openssl("openssl x509 -in " + d + "/kept.pem -outform DER | base64 -w0");
  std::vector<uint8_t> kept_der(kept.size());
  size_t kept_len;
  ASSERT_TRUE(EVP_DecodeBase64(kept_der.data(), &kept_len, kept_der.size(),
                               reinterpret_cast<const uint8_t *>(kept.data()), kept.size()));
  kept_der.resize(kept_len);
  UniqueX509 kept_cert = Decode(kept_der);
  EXPECT_EQ(X509_CRL_get0_by_cert(crl.get(), nullptr, kept_cert.get()), 0);
}

TEST_F(X509Test, RequestExtensionAttributes) {
  UniquePkey pkey = LoadPrivateKey(Path("key_rsa.der"));
  STACK_OF(X509_EXTENSION) *exts = nullptr;
  ASN1_OCTET_STRING *value = ASN1_OCTET_STRING_new();
  // A BIT STRING of two content bytes: 7 unused bits, then 0x80 with just the first bit set, which
  // is digitalSignature in a key usage.
  const uint8_t kDigitalSignature[] = {0x03, 0x02, 0x07, 0x80};
  ASSERT_TRUE(ASN1_OCTET_STRING_set(value, kDigitalSignature, sizeof(kDigitalSignature)));
  X509_EXTENSION *ku = X509_EXTENSION_create_by_NID(nullptr, NID_keyUsage, 1, value);
  ASN1_OCTET_STRING_free(value);
  ASSERT_TRUE(X509v3_add_ext(&exts, ku, -1));
  X509_EXTENSION_free(ku);

  // Only the Microsoft attribute: read as a fallback.
  UniqueReq ms(X509_REQ_new());
  // The same list is stored under the other attribute, so whatever the getter returns here must
  // have come from there.
  ASSERT_TRUE(X509_REQ_add_extensions_nid(ms.get(), exts, NID_msExtReq));
  STACK_OF(X509_EXTENSION) *got = X509_REQ_get_extensions(ms.get());
  ASSERT_TRUE(got != nullptr);
  EXPECT_EQ(sk_X509_EXTENSION_num(got), 1u);
  sk_X509_EXTENSION_pop_free(got, X509_EXTENSION_free);

  // Both: extReq wins; it holds no extensions here.
  STACK_OF(X509_EXTENSION) *none = sk_X509_EXTENSION_new_null();
  // The standard attribute is added with an empty list. If the getter merged the two, or fell back
  // because the first is empty, it would return one extension instead of none.
  ASSERT_TRUE(X509_REQ_add_extensions(ms.get(), none));
  got = X509_REQ_get_extensions(ms.get());
  ASSERT_TRUE(got != nullptr);
  EXPECT_EQ(sk_X509_EXTENSION_num(got), 0u);
  sk_X509_EXTENSION_pop_free(got, X509_EXTENSION_free);
  // The list has no elements, so freeing the container is enough.
  sk_X509_EXTENSION_free(none);

  // An extReq attribute whose value is an OCTET STRING.
  UniqueReq bad(X509_REQ_new());
  // The bytes are the same as above, but the attribute needs a SEQUENCE of extensions. The getter
  // answers null for the wrong type and does not look for another attribute.
  ASSERT_TRUE(X509_REQ_add1_attr_by_NID(bad.get(), NID_extReq, V_ASN1_OCTET_STRING,
                                        kDigitalSignature, sizeof(kDigitalSignature)));
  EXPECT_EQ(X509_REQ_get_extensions(bad.get()), nullptr);
  sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
}

TEST(X509NameTest, PrintExRejectsUnknownSeparator) {
  UniqueName name = NameOf({{"CN", "x"}});
  // Neither flag sets a bit of the separator field, so that field is zero.
  EXPECT_EQ(X509_NAME_print_ex(nullptr, name.get(), 0, XN_FLAG_FN_LN | XN_FLAG_SPC_EQ), -1);
  // The value lies in the separator field, but it is none of the separators the printer knows.
  EXPECT_EQ(X509_NAME_print_ex(nullptr, name.get(), 0, 5 << 16), -1);
}

}  // namespace

namespace {

// The extension cache is filled once, whichever thread asks first.
TEST_F(X509Test, ConcurrentCacheFill) {
  UniqueX509 a = Decode(ReadFile(Path("rsa_sha256.der")));
  UniqueX509 b = Decode(ReadFile(Path("p256.der")));
  ASSERT_TRUE(a != nullptr && b != nullptr);
  // The expected result is worked out on duplicates, so a and b reach the threads with their
  // caches still unfilled. Calling X509_cmp on them here would fill them early and leave nothing
  // to race for.
  int expected = X509_cmp(UniqueX509(X509_dup(a.get())).get(), UniqueX509(X509_dup(b.get())).get());
  std::vector<std::thread> threads;
  std::vector<int> results(8);
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&, t] {
      int md_nid;
      X509_get_signature_info(a.get(), &md_nid, nullptr, nullptr, nullptr);
      // A wrong digest nid shifts the result by 1000, so one number per thread reports both
      // checks. Each thread has its own slot.
      results[t] = X509_cmp(a.get(), b.get()) + (md_nid == NID_sha256 ? 0 : 1000);
      X509_check_trust(b.get(), X509_TRUST_SSL_SERVER, 0);
    });
  }
  for (auto &thread : threads) {
    thread.join();
  }
  for (int t = 0; t < 8; t++) {
    EXPECT_EQ(results[t], expected) << t;
  }
  // Two different certificates must not compare equal; otherwise the threads could agree on zero
  // without showing anything.
  EXPECT_NE(expected, 0);
  EXPECT_EQ(X509_cmp(a.get(), a.get()), 0);
}

}  // namespace

namespace {

// A collection of small rules for the setters and getters, mainly about wrong types, absent items
// and positions out of range.
TEST_F(X509Test, AccessorEdgeCases) {
  UniqueX509 x = Decode(ReadFile(Path("rsa_sha256.der")));
  ASN1_OCTET_STRING *oct = ASN1_OCTET_STRING_new();
  ERR_clear_error();
  EXPECT_EQ(X509_set_serialNumber(x.get(), oct), 0);
  EXPECT_EQ(ERR_peek_error(), 0x0C000000u | ASN1_R_WRONG_TYPE);
  ASN1_OCTET_STRING_free(oct);
  // The certificate is given its own serial, so the setter has to cope with source and target
  // being the same object.
  EXPECT_EQ(X509_set_serialNumber(x.get(), X509_get_serialNumber(x.get())), 1);

  STACK_OF(X509_EXTENSION) *exts = nullptr;
  // One extension object is changed and added three times. The list stores copies, so the earlier
  // elements keep the identifier they had when they were added.
  X509_EXTENSION *ext = X509_EXTENSION_new();
  ASSERT_TRUE(X509_EXTENSION_set_object(ext, OBJ_nid2obj(NID_keyUsage)));
  ASSERT_TRUE(X509v3_add_ext(&exts, ext, -1));
  ASSERT_TRUE(X509_EXTENSION_set_object(ext, OBJ_nid2obj(NID_subjectAltName)));
  ASSERT_TRUE(X509v3_add_ext(&exts, ext, -1));
  ASSERT_TRUE(X509_EXTENSION_set_object(ext, OBJ_nid2obj(NID_basicConstraints)));
  // Position 100 is far past the end and is treated as an append, which puts this one at index 2.
  ASSERT_TRUE(X509v3_add_ext(&exts, ext, 100));
  EXPECT_EQ(X509v3_get_ext_by_NID(exts, NID_basicConstraints, -1), 2);
  EXPECT_EQ(X509v3_get_ext_by_NID(exts, 99999, -1), -1);
  // The search starts after index 0 and wants a non-critical extension. None was marked critical,
  // so the answer is the next one, 1.
  EXPECT_EQ(X509v3_get_ext_by_critical(exts, 0, 0), 1);
  ERR_clear_error();
  EXPECT_EQ(X509v3_add_ext(nullptr, ext, 0), nullptr);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), ERR_R_PASSED_NULL_PARAMETER);
  X509_EXTENSION_free(ext);
  sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);

  // An absent extension.
  int crit = 0;
  EXPECT_EQ(X509_get_ext_d2i(x.get(), NID_CRLReason, &crit, nullptr), nullptr);
  // -1 tells an absent extension from one that is present but does not decode, since the returned
  // value is null in both cases.
  EXPECT_EQ(crit, -1);
  EXPECT_EQ(X509_TRUST_get_count(), 6);
  // Ids and positions differ: the table has six entries, and id 8 sits at index 5 because the ids
  // have gaps, 6 being one of them.
  EXPECT_EQ(X509_TRUST_get_by_id(8), 5);
  EXPECT_EQ(X509_TRUST_get_by_id(6), -1);
  int slot = 0;
  // An unknown id is refused, while a known one is stored in slot as the id itself and not as its
  // index.
  EXPECT_EQ(X509_TRUST_set(&slot, 7), 0);
  EXPECT_EQ(X509_TRUST_set(&slot, 8), 1);
  EXPECT_EQ(slot, 8);
  EXPECT_STREQ(X509_TRUST_get0_name(X509_TRUST_get0(2)), "SSL Server");
}

}  // namespace

namespace {

// The algorithm given to the verifier decides how the parameter is read; the signed bytes and
// the signature stay those of openssl's certificate.
TEST_F(X509Test, VerifyParameterRules) {
  // In each row the certificate and key name files from the set-up, and param_type is what the
  // verifier is told about the parameter, whatever the certificate itself says.
  struct Case {
    const char *cert;
    const char *key;
    int nid;
    int param_type;  // V_ASN1_UNDEF: absent
    int expected;
    uint32_t error;
  };
  const Case cases[] = {
      {"p256", "p256", NID_ecdsa_with_SHA256, V_ASN1_NULL, 1, 0},
      {"p256", "p256", NID_ecdsa_with_SHA256, V_ASN1_UNDEF, 1, 0},
      {"rsa_sha256", "rsa", NID_sha256WithRSAEncryption, V_ASN1_UNDEF, 1, 0},
      {"ed25519", "ed25519", NID_ED25519, V_ASN1_NULL, 0, 0x0B000088u},
      {"p256", "rsa", NID_ecdsa_with_SHA256, V_ASN1_UNDEF, 0, 0x0C000000u | 189},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.cert) + " " + std::to_string(c.param_type));
    UniqueX509 x = Decode(ReadFile(Path(std::string(c.cert) + ".der")));
    UniquePkey pkey = LoadPrivateKey(Path(std::string("key_") + c.key + ".der"));
    X509_ALGOR *alg = X509_ALGOR_new();
    // With a null value the call can express two things: an ASN.1 NULL for V_ASN1_NULL and no
    // parameter at all for V_ASN1_UNDEF.
    ASSERT_TRUE(X509_ALGOR_set0(alg, OBJ_nid2obj(c.nid), c.param_type, nullptr));
    const ASN1_BIT_STRING *sig;
    X509_get0_signature(&sig, nullptr, x.get());
    uint8_t *tbs = nullptr;
    int tbs_len = i2d_X509_tbs(x.get(), &tbs);
    ASSERT_GT(tbs_len, 0);
    const uint8_t *p = tbs;
    // The verifier wants a typed structure that it can encode, so the signed part is decoded on
    // its own. It must encode to the same bytes, or the good rows would fail.
    X509_CINF *cinf = d2i_X509_CINF(nullptr, &p, tbs_len);
    OPENSSL_free(tbs);
    ASSERT_TRUE(cinf != nullptr);
    ERR_clear_error();
    // ECDSA takes either form and RSA tolerates a missing NULL, but Ed25519 insists on no
    // parameter. In the last row the key type does not fit the algorithm.
    EXPECT_EQ(ASN1_item_verify(ASN1_ITEM_rptr(X509_CINF), alg, sig, cinf, pkey.get()),
              c.expected);
    if (c.error != 0) {
      EXPECT_EQ(ERR_peek_error(), c.error);
    }
    X509_CINF_free(cinf);
    X509_ALGOR_free(alg);
  }
}

// ML-DSA certificates signed here (openssl on this machine has no ML-DSA): each parameter set
// signs, verifies, survives a DER round trip and rejects a changed signature; openssl still
// parses the structure and names no parameters for the signature algorithm.
TEST_F(X509Test, MldsaCertificatesSignVerifyAndRoundTrip) {
  const struct {
    int nid;
    const char *oid;
  } kSets[] = {{NID_ML_DSA_44, "2.16.840.1.101.3.4.3.17"},
               {NID_ML_DSA_65, "2.16.840.1.101.3.4.3.18"},
               {NID_ML_DSA_87, "2.16.840.1.101.3.4.3.19"}};
  for (const auto &set : kSets) {
    SCOPED_TRACE(set.oid);
    EVP_PKEY_CTX *gen = EVP_PKEY_CTX_new_id(EVP_PKEY_PQDSA, nullptr);
    ASSERT_NE(gen, nullptr);
    ASSERT_EQ(EVP_PKEY_keygen_init(gen), 1);
    // The kind of key covers several parameter sets, so one has to be chosen after the init call
    // and before the key is generated.
    ASSERT_EQ(EVP_PKEY_CTX_pqdsa_set_params(gen, set.nid), 1);
    EVP_PKEY *raw = nullptr;
    ASSERT_EQ(EVP_PKEY_keygen(gen, &raw), 1);
    EVP_PKEY_CTX_free(gen);
    // From here on the key is released on every exit, including a failed ASSERT.
    UniquePkey pkey(raw);

    UniqueX509 x(X509_new());
    ASSERT_TRUE(X509_set_version(x.get(), X509_VERSION_3));
    ASN1_INTEGER_set(X509_get_serialNumber(x.get()), 9);
    UniqueName name(X509_NAME_new());
    ASSERT_TRUE(X509_NAME_add_entry_by_txt(name.get(), "CN", MBSTRING_UTF8,
                                           reinterpret_cast<const uint8_t *>("ML-DSA"), -1, -1,
                                           0));
    ASSERT_TRUE(X509_set_subject_name(x.get(), name.get()));
    ASSERT_TRUE(X509_set_issuer_name(x.get(), name.get()));
    ASSERT_TRUE(ASN1_TIME_set(X509_getm_notBefore(x.get()), time(nullptr) - 60));
    ASSERT_TRUE(ASN1_TIME_set(X509_getm_notAfter(x.get()), time(nullptr) + 86400));
    ASSERT_TRUE(X509_set_pubkey(x.get(), pkey.get()));
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    // ML-DSA signs the message without a separate digest, so no hash is named.
    ASSERT_TRUE(EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pkey.get()));
    ASSERT_GT(X509_sign_ctx(x.get(), ctx), 0);
    EVP_MD_CTX_free(ctx);
    EXPECT_EQ(X509_verify(x.get(), pkey.get()), 1);

    std::vector<uint8_t> der = Encode(x.get());
    UniqueX509 back = Decode(der);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Encode(back.get()), der);
    EVP_PKEY *pub = X509_get0_pubkey(back.get());
    ASSERT_NE(pub, nullptr);
    // The public key read back from the certificate is compared with the private key's public
    // half, so the check does not need the secret part in both.
    EXPECT_EQ(EVP_PKEY_cmp(pub, pkey.get()), 1);
    EXPECT_EQ(X509_verify(back.get(), pub), 1);
    const X509_ALGOR *alg;
    X509_get0_signature(nullptr, &alg, back.get());
    char oid[64];
    OBJ_obj2txt(oid, sizeof(oid), alg->algorithm, 1);
    EXPECT_STREQ(oid, set.oid);
    EXPECT_EQ(alg->parameter, nullptr);
    int md_nid = -1, pk_nid = -1;
    EXPECT_EQ(X509_get_signature_info(back.get(), &md_nid, &pk_nid, nullptr, nullptr), 1);
    EXPECT_EQ(pk_nid, set.nid);

    // One changed signature byte fails.
    std::vector<uint8_t> bad = der;
    // The signature is the last field of a certificate, so ten bytes from the end is well inside
    // it. No length changes, which is why the result still decodes and the failure has to come
    // from verification.
    bad[bad.size() - 10] ^= 1;
    UniqueX509 tampered = Decode(bad);
    ASSERT_NE(tampered, nullptr);
    EXPECT_EQ(X509_verify(tampered.get(), pub), 0);

    fs::path out = Path(std::string("mldsa_") + set.oid + ".der");
    WriteFile(out, der);
    std::string parse = Openssl("openssl asn1parse -inform DER -in " + out.string());
    // Dotted form is searched because an openssl without a name for the identifier prints it as
    // numbers.
    EXPECT_NE(parse.find(set.oid), std::string::npos) << parse;
  }
}

// Certificates whose key is an RSASSA-PSS key (with and without key parameters), made by
// openssl: they decode, give a PSS key, verify, and keep their bytes.
TEST_F(X509Test, RsaPssKeyCertificatesVerify) {
  // The first key carries no restrictions, while the second fixes digest and salt in the key
  // itself. The certificate command uses SHA-256 in both cases, which fits the second key's
  // limits.
  const char *kOpts[] = {"", "-pkeyopt rsa_pss_keygen_md:sha256 -pkeyopt rsa_pss_keygen_saltlen:32"};
  int n = 0;
  for (const char *opts : kOpts) {
    SCOPED_TRACE(opts);
    std::string tag = "psskey" + std::to_string(n++);
    fs::path key = Path(tag + ".pem"), cert = Path(tag + ".der");
    Openssl("openssl genpkey -algorithm RSA-PSS -pkeyopt rsa_keygen_bits:2048 " +
            std::string(opts) + " -out " + key.string());
    Openssl("openssl req -x509 -new -key " + key.string() +
            " -subj /CN=pss-key -days 1 -sha256 -outform DER -out " + cert.string());
    std::vector<uint8_t> der = ReadFile(cert);
    UniqueX509 x = Decode(der);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(Encode(x.get()), der);
    EVP_PKEY *pub = X509_get0_pubkey(x.get());
    ASSERT_NE(pub, nullptr);
    // The key type must stay distinct from plain RSA, because it is the identifier in the
    // certificate's key that restricts it to PSS.
    EXPECT_EQ(EVP_PKEY_id(pub), EVP_PKEY_RSA_PSS);
    EXPECT_EQ(X509_verify(x.get(), pub), 1);
    const X509_ALGOR *alg;
    X509_get0_signature(nullptr, &alg, x.get());
    // openssl was not told to use PSS padding for the signature; a key of this type leaves no
    // other choice.
    EXPECT_EQ(OBJ_obj2nid(alg->algorithm), NID_rsassaPss);
    // A different key does not verify it.
    UniquePkey other = LoadPrivateKey(Path("key_rsa.der"));
    EXPECT_EQ(X509_verify(x.get(), other.get()), 0);
    ERR_clear_error();
  }
}

}  // namespace
