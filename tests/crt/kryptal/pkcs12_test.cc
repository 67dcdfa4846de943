// PKCS#12 files: those openssl and python3-cryptography write parse here, ours pass
// openssl's checks, and the refusals of malformed files.

#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/bytestring.h>
#include <openssl/digest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/mem.h>
#include <openssl/nid.h>
#include <openssl/pem.h>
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

using kryptal_test::RunCommand;
namespace fs = std::filesystem;

using kryptal_test::ReadFile;

// Checks PKCS#12 reading and writing against other tools: files exported by openssl and Python are
// parsed here, and files created here go back to the openssl command. The suite fixture builds one
// key and certificate chain in a temporary folder, and the tests reload those PEM files as the
// reference for comparison. PKCS#12 files travel as DER byte vectors, which Load and Parse turn
// into objects and Der turns back into bytes. For malformed input, KeyBags builds the inner
// contents and BuildPfx wraps them with a matching MAC, so a refusal comes from the altered value
// and not from a broken checksum.
void WriteFile(const fs::path &path, const std::vector<uint8_t> &data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Returns void because ASSERT_EQ needs it. A failed command ends just this helper, so the calling
// test or setup carries on and fails later on a missing file.
void Openssl(const std::string &command) {
  int status = 0;
  std::string out = RunCommand(command + " 2>&1", &status);
  ASSERT_EQ(status, 0) << command << "\n" << out;
}

// d2i moves the local pointer p, not the vector. The caller owns the result. A non-null result
// does not mean the contents are valid: the malformed cases below load and are refused at
// PKCS12_parse.
PKCS12 *Load(const std::vector<uint8_t> &der) {
  const uint8_t *p = der.data();
  return d2i_PKCS12(nullptr, &p, der.size());
}

// A null der makes i2d allocate the buffer, which is freed here after the copy. A zero or negative
// length gives an empty vector.
std::vector<uint8_t> Der(const PKCS12 *p12) {
  uint8_t *der = nullptr;
  int len = i2d_PKCS12(p12, &der);
  std::vector<uint8_t> out(der, der + (len > 0 ? len : 0));
  OPENSSL_free(der);
  return out;
}

// Null means the file could not be opened or held no readable certificate. The caller frees the
// result.
X509 *ReadCert(const std::string &path) {
  FILE *fp = fopen(path.c_str(), "r");
  if (fp == nullptr) return nullptr;
  X509 *x = PEM_read_X509(fp, nullptr, nullptr, nullptr);
  fclose(fp);
  return x;
}

EVP_PKEY *ReadKey(const std::string &path) {
  FILE *fp = fopen(path.c_str(), "r");
  if (fp == nullptr) return nullptr;
  EVP_PKEY *k = PEM_read_PrivateKey(fp, nullptr, nullptr, nullptr);
  fclose(fp);
  return k;
}

// Owns whatever PKCS12_parse hands out and frees it on scope exit. A copy would free the same
// pointers twice, so it is passed by pointer.
struct Parsed {
  bool ok = false;
  EVP_PKEY *key = nullptr;
  X509 *cert = nullptr;
  STACK_OF(X509) *ca = nullptr;
  ~Parsed() {
    EVP_PKEY_free(key);
    X509_free(cert);
    sk_X509_pop_free(ca, X509_free);
  }
};

// If loading fails, the assertion leaves this helper with out->ok still false. out->ca is passed
// on as it stands, so a caller may put its own stack there first. The file object is released
// before the caller looks at the key and certificates, which therefore have to outlive it.
void Parse(const std::vector<uint8_t> &der, const char *pass, Parsed *out) {
  PKCS12 *p12 = Load(der);
  ASSERT_NE(p12, nullptr);
  out->ok = PKCS12_parse(p12, pass, &out->key, &out->cert, &out->ca) == 1;
  PKCS12_free(p12);
}

class Pkcs12Test : public ::testing::Test {
 protected:
  // Runs once for the suite. The steps depend on each other: the root signs the intermediate,
  // which signs the leaf, and each signing reads the key and certificate written earlier.
  static void SetUpTestSuite() {
    dir_ = new kryptal_test::TempFolder(kryptal_test::TempDir("pkcs12"));
    std::string d = dir_->string();
    // A root, an intermediate and a leaf.
    Openssl("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + d + "/root.key -subj /CN=root "
            "-days 30 -addext basicConstraints=critical,CA:TRUE -out " + d + "/root.pem");
    Openssl("openssl req -newkey rsa:2048 -nodes -keyout " + d + "/int.key -subj /CN=int -out " +
            d + "/int.csr");
    // The intermediate's request carries no CA flag, so the signing step adds it from this
    // extension file. The doubled backslash reaches the shell as \n, which printf turns into the
    // line end.
    Openssl("printf 'basicConstraints=critical,CA:TRUE\\n' > " + d + "/ca.ext");
    Openssl("openssl x509 -req -in " + d + "/int.csr -CA " + d + "/root.pem -CAkey " + d +
            "/root.key -CAcreateserial -days 30 -extfile " + d + "/ca.ext -out " + d +
            "/int.pem");
    Openssl("openssl ecparam -name prime256v1 -genkey -noout -out " + d + "/leaf.key");
    Openssl("openssl req -new -key " + d + "/leaf.key -subj /CN=leaf -out " + d + "/leaf.csr");
    Openssl("openssl x509 -req -in " + d + "/leaf.csr -CA " + d + "/int.pem -CAkey " + d +
            "/int.key -CAcreateserial -days 30 -out " + d + "/leaf.pem");
    // Intermediate first, then root: OpensslFiles expects the parsed extra certificates in this
    // order.
    Openssl("cat " + d + "/int.pem " + d + "/root.pem > " + d + "/chain.pem");
  }
  static void TearDownTestSuite() {
    delete dir_;
  }
  // The path goes unquoted into shell commands, so neither the folder nor the name may contain
  // spaces.
  static std::string P(const std::string &name) { return (*dir_ / name).string(); }
  static kryptal_test::TempFolder *dir_;
};
kryptal_test::TempFolder *Pkcs12Test::dir_ = nullptr;

TEST_F(Pkcs12Test, OpensslFiles) {
  X509 *leaf = ReadCert(P("leaf.pem"));
  X509 *inter = ReadCert(P("int.pem"));
  X509 *root = ReadCert(P("root.pem"));
  EVP_PKEY *key = ReadKey(P("leaf.key"));
  ASSERT_TRUE(leaf && inter && root && key);
  // args is appended straight after the key path, hence the leading space in the non-empty
  // entries. CHAIN is a placeholder, replaced in the loop because the folder is known only at run
  // time. A null name skips the alias check. The accented name is two UTF-8 bytes for one
  // character; PKCS#12 stores friendly names as UTF-16, so it tests the conversion back.
  struct Case {
    const char *args;
    bool chain;
    const char *name;
  } cases[] = {
      {"", false, nullptr},
      {" -legacy", false, nullptr},
      {" -keypbe NONE -certpbe NONE", false, nullptr},
      {" -name 'my leaf'", false, "my leaf"},
      {" -certfile CHAIN", true, nullptr},
      {" -legacy -certfile CHAIN -name 'l\xc3\xa9'", true, "l\xc3\xa9"},
      {" -keypbe AES-256-CBC -certpbe AES-128-CBC -macalg sha256 -iter 10", false, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    std::string args = c.args;
    size_t at = args.find("CHAIN");
    if (at != std::string::npos) args.replace(at, 5, P("chain.pem"));
    Openssl("openssl pkcs12 -export -in " + P("leaf.pem") + " -inkey " + P("leaf.key") + args +
            " -passout pass:p12-pass -out " + P("o.p12"));
    std::vector<uint8_t> der = ReadFile(P("o.p12"));
    Parsed parsed;
    Parse(der, "p12-pass", &parsed);
    ASSERT_TRUE(parsed.ok);
    ASSERT_NE(parsed.key, nullptr);
    EXPECT_EQ(EVP_PKEY_cmp(parsed.key, key), 1);
    ASSERT_NE(parsed.cert, nullptr);
    EXPECT_EQ(X509_cmp(parsed.cert, leaf), 0);
    int alias_len = 0;
    const uint8_t *alias = X509_alias_get0(parsed.cert, &alias_len);
    if (c.name != nullptr) {
      ASSERT_NE(alias, nullptr);
      // The alias comes with a length, so the string is built from both and does not rely on a
      // terminator.
      EXPECT_EQ(std::string(reinterpret_cast<const char *>(alias), alias_len), c.name);
    }
    // A count of two also shows that the leaf, returned as parsed.cert, is not repeated among the
    // extra certificates.
    if (c.chain) {
      ASSERT_EQ(sk_X509_num(parsed.ca), 2u);
      EXPECT_EQ(X509_cmp(sk_X509_value(parsed.ca, 0), inter), 0);
      EXPECT_EQ(X509_cmp(sk_X509_value(parsed.ca, 1), root), 0);
    } else {
      EXPECT_EQ(sk_X509_num(parsed.ca), 0u);
    }
    // The password differs in the case of its last letter alone. With -keypbe NONE the key is
    // stored in clear, so there the MAC is what catches the wrong password. No key may be handed
    // out on failure.
    Parsed wrong;
    ERR_clear_error();
    Parse(der, "p12-pasS", &wrong);
    EXPECT_FALSE(wrong.ok);
    EXPECT_EQ(wrong.key, nullptr);
    EXPECT_NE(ERR_peek_error(), 0u);
  }

  // No MAC at all.
  Openssl("openssl pkcs12 -export -in " + P("leaf.pem") + " -inkey " + P("leaf.key") +
          " -nomac -passout pass:p12-pass -out " + P("nomac.p12"));
  Parsed nomac;
  // ERR_peek_error returns the oldest queued error, so the queue is emptied first to make the
  // exact code belong to this parse.
  ERR_clear_error();
  Parse(ReadFile(P("nomac.p12")), "p12-pass", &nomac);
  EXPECT_FALSE(nomac.ok);
  EXPECT_EQ(ERR_peek_error(), 0x13000070u);

  // An empty password opens with a null password as well, and the other way round.
  Openssl("openssl pkcs12 -export -in " + P("leaf.pem") + " -inkey " + P("leaf.key") +
          " -passout pass: -out " + P("empty.p12"));
  // The cast gives both entries the type const char *; a bare nullptr would stop the braced list
  // from deducing one element type.
  for (const char *pass : {static_cast<const char *>(nullptr), ""}) {
    Parsed p;
    Parse(ReadFile(P("empty.p12")), pass, &p);
    EXPECT_TRUE(p.ok);
    EXPECT_NE(p.key, nullptr);
  }
  X509_free(leaf);
  X509_free(inter);
  X509_free(root);
  EVP_PKEY_free(key);
  ERR_clear_error();
}

TEST_F(Pkcs12Test, PythonCryptographyFile) {
  std::string script = P("mk.py");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // script before python3 runs it.
  std::ofstream(script) << "import sys\n"
                           "from cryptography.hazmat.primitives import serialization\n"
                           "from cryptography.hazmat.primitives.serialization import pkcs12\n"
                           "from cryptography import x509\n"
                           "d = sys.argv[1]\n"
                           "key = serialization.load_pem_private_key(open(d + '/leaf.key','rb').read(), None)\n"
                           "cert = x509.load_pem_x509_certificate(open(d + '/leaf.pem','rb').read())\n"
                           "cas = [x509.load_pem_x509_certificate(open(d + f,'rb').read()) for f in ('/int.pem','/root.pem')]\n"
                           "for name, enc in (('py.p12', serialization.BestAvailableEncryption(b'py-pass')),\n"
                           "                  ('py_none.p12', serialization.NoEncryption())):\n"
                           "    open(d + '/' + name, 'wb').write(pkcs12.serialize_key_and_certificates(b'py name', key, cert, cas, enc))\n";
  Openssl("python3 " + script + " " + dir_->string());
  Parsed p;
  Parse(ReadFile(P("py.p12")), "py-pass", &p);
  ASSERT_TRUE(p.ok);
  EXPECT_NE(p.key, nullptr);
  ASSERT_NE(p.cert, nullptr);
  int len = 0;
  const uint8_t *alias = X509_alias_get0(p.cert, &len);
  ASSERT_NE(alias, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(alias), len), "py name");
  EXPECT_EQ(sk_X509_num(p.ca), 2u);
  Parsed none;
  Parse(ReadFile(P("py_none.p12")), nullptr, &none);
  EXPECT_TRUE(none.ok);
  EXPECT_NE(none.key, nullptr);
}

TEST_F(Pkcs12Test, CreateAndSetMac) {
  X509 *leaf = ReadCert(P("leaf.pem"));
  X509 *inter = ReadCert(P("int.pem"));
  EVP_PKEY *key = ReadKey(P("leaf.key"));
  ASSERT_TRUE(leaf && inter && key);
  STACK_OF(X509) *chain = sk_X509_new_null();
  // The push hands over inter without adding a reference. It is released with the chain at the
  // end, so a separate X509_free(inter) would free it twice.
  sk_X509_push(chain, inter);

  // A nid of 0 selects the default encryption and -1 stores that part unencrypted.
  struct Case {
    int key_nid, cert_nid;
    const char *pass;
  } cases[] = {{0, 0, "create-pass"}, {-1, -1, "create-pass"}, {0, 0, ""}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.key_nid) + " '" + c.pass + "'");
    // The last three zeros are the encryption rounds, the MAC rounds and the key type, each left
    // at its default.
    PKCS12 *p12 = PKCS12_create(c.pass, "created", key, leaf, chain, c.key_nid, c.cert_nid, 0, 0,
                                0);
    ASSERT_NE(p12, nullptr);
    WriteFile(P("c.p12"), Der(p12));
    // The default certificate cipher, 40-bit RC2, sits in OpenSSL 3's legacy provider, so reading
    // it needs -legacy. -nodes writes the key out unencrypted and so avoids a prompt for a pass
    // phrase.
    Openssl(std::string("openssl pkcs12 -legacy -info -nodes -in ") + P("c.p12") +
            " -passin pass:" + c.pass + " -out " + P("c.out"));
    Parsed parsed;
    Parse(Der(p12), c.pass, &parsed);
    ASSERT_TRUE(parsed.ok);
    EXPECT_EQ(EVP_PKEY_cmp(parsed.key, key), 1);
    ASSERT_NE(parsed.cert, nullptr);
    EXPECT_EQ(X509_cmp(parsed.cert, leaf), 0);
    ASSERT_EQ(sk_X509_num(parsed.ca), 1u);

    // A new MAC (SHA-256, 2048 rounds) that openssl accepts.
    ASSERT_EQ(PKCS12_set_mac(p12, c.pass, -1, nullptr, 0, 2048, EVP_sha256()), 1);
    WriteFile(P("m.p12"), Der(p12));
    Openssl(std::string("openssl pkcs12 -legacy -noout -in ") + P("m.p12") + " -passin pass:" +
            c.pass);
    // A wrong password is refused, and the file keeps its verifying MAC.
    if (strlen(c.pass) > 0) {
      std::vector<uint8_t> before = Der(p12);
      EXPECT_EQ(PKCS12_verify_mac(p12, c.pass, -1), 1);
      EXPECT_EQ(PKCS12_verify_mac(p12, "nope", -1), 0);
      EXPECT_EQ(Der(p12), before);
      // A MAC under a password that does not open the key would leave a file nobody can
      // read: it is refused and the stored bytes stay as they were.
      if (c.key_nid == 0) {
        EXPECT_EQ(PKCS12_set_mac(p12, "other", -1, nullptr, 0, 1, nullptr), 0);
        EXPECT_EQ(Der(p12), before);
        EXPECT_EQ(PKCS12_verify_mac(p12, c.pass, -1), 1);
      }
    }
    PKCS12_free(p12);
  }

  // The defaults, read back: RC2-40 certificates, a 3DES shrouded key, a SHA-1 MAC of one
  // round over a 16-byte salt.
  PKCS12 *p12 = PKCS12_create("x", nullptr, key, leaf, nullptr, 0, 0, 0, 0, 0);
  ASSERT_NE(p12, nullptr);
  WriteFile(P("d.p12"), Der(p12));
  int status = 0;
  // openssl prints the -info lines to stderr, so they must be merged into the captured output.
  std::string info = RunCommand("openssl pkcs12 -legacy -info -noout -in " + P("d.p12") +
                                    " -passin pass:x 2>&1",
                                &status);
  EXPECT_EQ(status, 0) << info;
  EXPECT_NE(info.find("MAC: sha1, Iteration 1"), std::string::npos) << info;
  EXPECT_NE(info.find("pbeWithSHA1And40BitRC2-CBC, Iteration 2048"), std::string::npos) << info;
  EXPECT_NE(info.find("pbeWithSHA1And3-KeyTripleDES-CBC, Iteration 2048"), std::string::npos)
      << info;
  PKCS12_free(p12);

  // Refused options.
  ERR_clear_error();
  // Refused in turn: a negative round count, a file with neither key nor certificate, and a
  // non-zero key type.
  EXPECT_EQ(PKCS12_create("x", nullptr, key, leaf, nullptr, 0, 0, -5, 0, 0), nullptr);
  EXPECT_EQ(ERR_peek_error(), 0x13000084u);
  EXPECT_EQ(PKCS12_create("x", nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0), nullptr);
  EXPECT_EQ(PKCS12_create("x", nullptr, key, leaf, nullptr, 0, 0, 0, 0, 1), nullptr);
  // The alias stays on leaf from here on. A different name passed to PKCS12_create then conflicts
  // with it, which is why the later call passes a null name.
  X509_alias_set1(leaf, reinterpret_cast<const uint8_t *>("own"), 3);
  ERR_clear_error();
  EXPECT_EQ(PKCS12_create("x", "other", key, leaf, nullptr, 0, 0, 0, 0, 0), nullptr);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), PKCS8_R_AMBIGUOUS_FRIENDLY_NAME);
  EXPECT_EQ(PKCS12_set_mac(nullptr, "x", -1, nullptr, 0, 1, nullptr), 0);
  ERR_clear_error();

  // Password buffers must end exactly at their length.
  p12 = PKCS12_create("abcde", nullptr, key, leaf, nullptr, 0, 0, 1, 0, 0);
  ASSERT_NE(p12, nullptr);
  // With length 5, the byte at index 5 must be NUL. Here it is 'X', so the check fails although
  // the first five characters are the right password; once it is overwritten with NUL the same
  // call succeeds.
  char buf[] = "abcdeX";
  EXPECT_EQ(PKCS12_verify_mac(p12, buf, 5), 0);
  buf[5] = '\0';
  EXPECT_EQ(PKCS12_verify_mac(p12, buf, 5), 1);
  EXPECT_EQ(PKCS12_verify_mac(p12, nullptr, 3), 0);
  PKCS12_free(p12);

  sk_X509_pop_free(chain, X509_free);
  X509_free(leaf);
  EVP_PKEY_free(key);
}

// A PFX around |safe_contents| (pkcs7-data) with a valid SHA-1 MAC for |pass|.
std::vector<uint8_t> BuildPfx(uint64_t version, const std::vector<uint8_t> &safe_contents,
                              const char *pass, int64_t mac_iterations) {
  // The body of the OBJECT, without tag and length. It is used twice, for the inner content and
  // for the outer one.
  static const uint8_t kData[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x07, 0x01};
  CBB authsafes, ci, oid, wrapper, octets, seq;
  CBB_init(&authsafes, 0);
  CBB_add_asn1(&authsafes, &seq, CBS_ASN1_SEQUENCE);
  CBB_add_asn1(&seq, &ci, CBS_ASN1_SEQUENCE);
  CBB_add_asn1(&ci, &oid, CBS_ASN1_OBJECT);
  CBB_add_bytes(&oid, kData, sizeof(kData));
  CBB_add_asn1(&ci, &wrapper, CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 0);
  CBB_add_asn1(&wrapper, &octets, CBS_ASN1_OCTETSTRING);
  CBB_add_bytes(&octets, safe_contents.data(), safe_contents.size());
  uint8_t *as;
  size_t as_len;
  CBB_finish(&authsafes, &as, &as_len);

  uint8_t salt[8] = {1, 2, 3, 4, 5, 6, 7, 8}, key[20], mac[20];
  unsigned mac_len = 0;
  // Rounds for deriving the key, which need at least one. -1 and 0 both derive with 1, so the MAC
  // still matches when the count field is absent or written as 0.
  uint32_t rounds = mac_iterations > 0 ? static_cast<uint32_t>(mac_iterations) : 1;
  // Id 3 selects the MAC key in the PKCS#12 derivation; 1 and 2 stand for cipher key and IV. The
  // HMAC covers the bytes inside the outer octet string, not its tag and length, so the same
  // buffer is written below and freed only at the end.
  pkcs12_key_gen(pass, strlen(pass), salt, sizeof(salt), 3, rounds, 20, key, EVP_sha1());
  HMAC(EVP_sha1(), key, 20, as, as_len, mac, &mac_len);

  CBB cbb, pfx, auth, aoid, awrap, aoct, mac_data, di, alg, aoid2, mac_oct, salt_oct;
  CBB_init(&cbb, 0);
  CBB_add_asn1(&cbb, &pfx, CBS_ASN1_SEQUENCE);
  CBB_add_asn1_uint64(&pfx, version);
  CBB_add_asn1(&pfx, &auth, CBS_ASN1_SEQUENCE);
  CBB_add_asn1(&auth, &aoid, CBS_ASN1_OBJECT);
  CBB_add_bytes(&aoid, kData, sizeof(kData));
  CBB_add_asn1(&auth, &awrap, CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 0);
  CBB_add_asn1(&awrap, &aoct, CBS_ASN1_OCTETSTRING);
  CBB_add_bytes(&aoct, as, as_len);
  CBB_add_asn1(&pfx, &mac_data, CBS_ASN1_SEQUENCE);
  CBB_add_asn1(&mac_data, &di, CBS_ASN1_SEQUENCE);
  CBB_add_asn1(&di, &alg, CBS_ASN1_SEQUENCE);
  static const uint8_t kSha1[] = {0x2b, 0x0e, 0x03, 0x02, 0x1a};
  CBB_add_asn1(&alg, &aoid2, CBS_ASN1_OBJECT);
  CBB_add_bytes(&aoid2, kSha1, sizeof(kSha1));
  CBB_add_asn1(&di, &mac_oct, CBS_ASN1_OCTETSTRING);
  CBB_add_bytes(&mac_oct, mac, mac_len);
  CBB_add_asn1(&mac_data, &salt_oct, CBS_ASN1_OCTETSTRING);
  CBB_add_bytes(&salt_oct, salt, sizeof(salt));
  // A negative value leaves the field out, and a reader then assumes 1. Zero is written as it is,
  // to be refused.
  if (mac_iterations >= 0) CBB_add_asn1_uint64(&mac_data, static_cast<uint64_t>(mac_iterations));
  uint8_t *der;
  size_t len;
  CBB_finish(&cbb, &der, &len);
  std::vector<uint8_t> out(der, der + len);
  OPENSSL_free(der);
  OPENSSL_free(as);
  return out;
}

std::vector<uint8_t> KeyBags(const EVP_PKEY *key, int count) {
  static const uint8_t kKeyBag[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d,
                                    0x01, 0x0c, 0x0a, 0x01, 0x01};
  CBB cbb, seq;
  CBB_init(&cbb, 0);
  CBB_add_asn1(&cbb, &seq, CBS_ASN1_SEQUENCE);
  for (int i = 0; i < count; i++) {
    CBB bag, oid, value;
    CBB_add_asn1(&seq, &bag, CBS_ASN1_SEQUENCE);
    CBB_add_asn1(&bag, &oid, CBS_ASN1_OBJECT);
    CBB_add_bytes(&oid, kKeyBag, sizeof(kKeyBag));
    CBB_add_asn1(&bag, &value, CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 0);
    EVP_marshal_private_key(&value, key);
    // bag, oid and value are locals of this loop pass, and seq keeps a pointer to its open child.
    // Flushing fills in the lengths and detaches the child before it goes out of scope.
    CBB_flush(&seq);
  }
  uint8_t *der;
  size_t len;
  CBB_finish(&cbb, &der, &len);
  std::vector<uint8_t> out(der, der + len);
  OPENSSL_free(der);
  return out;
}

TEST_F(Pkcs12Test, MalformedFiles) {
  EVP_PKEY *key = ReadKey(P("leaf.key"));
  ASSERT_NE(key, nullptr);
  {
    // The control case: the same builders with correct values must parse, so the refusals below
    // come from what each case changes.
    Parsed ok;
    Parse(BuildPfx(3, KeyBags(key, 1), "pw", -1), "pw", &ok);
    EXPECT_TRUE(ok.ok);
    EXPECT_NE(ok.key, nullptr);
  }
  // Each built case changes one value: the version, the MAC count or the number of keys. The
  // garbage entry announces three content bytes and holds two.
  struct Case {
    const char *what;
    std::vector<uint8_t> der;
    uint32_t code;
  } cases[] = {
      {"version 2", BuildPfx(2, KeyBags(key, 1), "pw", 1), 0x13000065},
      {"MAC count 0", BuildPfx(3, KeyBags(key, 1), "pw", 0), 0x13000064},
      {"two key bags", BuildPfx(3, KeyBags(key, 2), "pw", 1), 0x13000071},
      {"garbage", {0x30, 0x03, 0x02, 0x01}, 0x13000064},
  };
  for (const Case &c : cases) {
    Parsed p;
    ERR_clear_error();
    // A caller's own stack must survive a failed parse, with the same pointer and nothing added. p
    // takes ownership of it and frees it.
    STACK_OF(X509) *mine = sk_X509_new_null();
    p.ca = mine;
    Parse(c.der, "pw", &p);
    EXPECT_FALSE(p.ok) << c.what;
    EXPECT_EQ(p.key, nullptr) << c.what;
    EXPECT_EQ(p.ca, mine) << c.what;
    EXPECT_EQ(sk_X509_num(mine), 0u) << c.what;
    EXPECT_EQ(ERR_peek_error(), c.code) << c.what;
  }
  EVP_PKEY_free(key);
  ERR_clear_error();

  // An empty file is held, then refused when parsed.
  {
    // The byte is not part of the input, since the length passed is 0; it gives p a valid address.
    const uint8_t empty[1] = {0x30};
    const uint8_t *p = empty;
    PKCS12 *p12 = d2i_PKCS12(nullptr, &p, 0);
    ASSERT_NE(p12, nullptr);
    EXPECT_EQ(Der(p12).size(), 0u);
    EVP_PKEY *k = nullptr;
    X509 *c = nullptr;
    EXPECT_EQ(PKCS12_parse(p12, "pw", &k, &c, nullptr), 0);
    PKCS12_free(p12);
  }

  // The stream reader stops short of 512 KiB.
  for (size_t size : {static_cast<size_t>(524287), static_cast<size_t>(524288)}) {
    std::vector<uint8_t> big(size, 0x30);
    BIO *bio = BIO_new_mem_buf(big.data(), static_cast<int>(big.size()));
    PKCS12 *p12 = d2i_PKCS12_bio(bio, nullptr);
    BIO_free(bio);
    EXPECT_EQ(p12 != nullptr, size == 524287) << size;
    if (p12 != nullptr) EXPECT_EQ(Der(p12).size(), size);
    PKCS12_free(p12);
  }
  ERR_clear_error();
}

}  // namespace
