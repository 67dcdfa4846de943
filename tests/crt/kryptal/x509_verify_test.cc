// Trust stores, verification parameters, chain verification, policies and CRL checks, against
// chains, CRLs and verdicts of the openssl command (`openssl verify -attime T`).
#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/obj.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"

// The case tables name only the fields they need.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

namespace fs = std::filesystem;

// The exit status is read but dropped, because openssl exits non-zero for a rejected chain, which
// is a normal answer here. Standard error is merged into the output so that callers can search it
// for the reported problem.
std::string Shell(const std::string &cmd) {
  int status = 0;
  std::string out = kryptal_test::RunCommand(cmd + " 2>&1", &status);
  return out;
}

// For steps that must succeed. ASSERT_EQ leaves this helper alone, not its caller: after a failed
// command the caller carries on, with a fatal failure recorded, and later commands may then fail
// on files that were not made.
void RunOk(const std::string &cmd) {
  int status = 0;
  std::string out = kryptal_test::RunCommand(cmd + " 2>&1", &status);
  ASSERT_EQ(status, 0) << cmd << "\n" << out;
}

// The stream closes when the function returns, so an openssl process started afterwards sees the
// whole text. An existing file is replaced.
void WriteText(const fs::path &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A file that cannot be opened gives an empty string and no failure; callers that need the file
// must check for that.
std::string ReadText(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The deleters drop one reference. A certificate or CRL that was added to a store therefore
// outlives the local pointer it was loaded into, since the store holds a reference of its own.
struct X509Free {
  void operator()(X509 *x) const { X509_free(x); }
};
struct CrlFree {
  void operator()(X509_CRL *x) const { X509_CRL_free(x); }
};
struct StoreFree {
  void operator()(X509_STORE *s) const { X509_STORE_free(s); }
};
struct CtxFree {
  void operator()(X509_STORE_CTX *c) const { X509_STORE_CTX_free(c); }
};
struct ParamFree {
  void operator()(X509_VERIFY_PARAM *p) const { X509_VERIFY_PARAM_free(p); }
};
using UniqueX509 = std::unique_ptr<X509, X509Free>;
using UniqueCrl = std::unique_ptr<X509_CRL, CrlFree>;
using UniqueStore = std::unique_ptr<X509_STORE, StoreFree>;
using UniqueCtx = std::unique_ptr<X509_STORE_CTX, CtxFree>;
using UniqueParam = std::unique_ptr<X509_VERIFY_PARAM, ParamFree>;

// Reads the first certificate of a PEM file. The result is null both when the file cannot be
// opened and when no certificate can be parsed, so callers see a missing PKI file as a null
// pointer.
UniqueX509 LoadCert(const fs::path &path) {
  BIO *bio = BIO_new_file(path.c_str(), "rb");
  if (bio == nullptr) {
    return nullptr;
  }
  X509 *x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return UniqueX509(x);
}

UniqueCrl LoadCrl(const fs::path &path) {
  BIO *bio = BIO_new_file(path.c_str(), "rb");
  if (bio == nullptr) {
    return nullptr;
  }
  X509_CRL *x = PEM_read_bio_X509_CRL(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return UniqueCrl(x);
}

// Seconds since the Unix epoch. A time that does not convert is recorded as a failure, but the
// function still returns a value and the test goes on.
int64_t Posix(const ASN1_TIME *t) {
  int64_t out = 0;
  EXPECT_TRUE(ASN1_TIME_to_posix(t, &out));
  return out;
}

// A small PKI made by the openssl command: keys, certificates with chosen extensions and CRLs.
class Pki {
 public:
  // The folder moves into the object, so paths from Path() are to be used while the Pki lives. The
  // algorithm is the default for Key() calls that name none.
  Pki(kryptal_test::TempFolder dir, const std::string &alg) : dir_(std::move(dir)), alg_(alg) {}

  fs::path Path(const std::string &name) const { return dir_ / name; }

  // The non-empty |how| wins over the PKI's own algorithm. A spec outside the three handled here
  // writes no file and reports nothing; the mistake shows up later, when openssl cannot open the
  // key.
  void Key(const std::string &name, const std::string &how = "") {
    std::string spec = how.empty() ? alg_ : how;
    if (spec == "rsa") {
      RunOk("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " +
            Path(name + ".key").string());
    } else if (spec == "p256") {
      RunOk("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " +
            Path(name + ".key").string());
    } else if (spec == "p256-explicit") {
      // With explicit encoding the key file spells out the curve's parameters instead of naming
      // the curve, and certificates made from this key carry them too.
      RunOk("openssl ecparam -name prime256v1 -param_enc explicit -genkey -noout -out " +
            Path(name + ".key").string());
    }
  }

  // Issues |name| (key |name|.key) for |subject| signed by |issuer| ("" for self-signed),
  // with the extension lines |ext|.
  void Cert(const std::string &name, const std::string &subject, const std::string &issuer,
            const std::string &ext, int serial, int days = 3650) {
    // The section name must match the -extensions argument of the signing command below.
    WriteText(Path(name + ".ext"), "[v3]\n" + ext + "\n");
    RunOk("openssl req -new -key " + Path(name + ".key").string() + " -subj '" + subject +
          "' -out " + Path(name + ".csr").string());
    // The issuer's .pem and .key must already exist, so callers create certificates from the root
    // downwards. An empty issuer signs with the certificate's own key.
    std::string sign = issuer.empty()
                           ? " -signkey " + Path(name + ".key").string()
                           : " -CA " + Path(issuer + ".pem").string() + " -CAkey " +
                                 Path(issuer + ".key").string();
    // Validity starts at the moment of this call, which is why tests derive their verification
    // time from a certificate. The serial goes in as decimal: 0x2001 becomes 8193 here, while
    // Crl() writes the same number in hex.
    RunOk("openssl x509 -req -sha256 -in " + Path(name + ".csr").string() + sign +
          " -set_serial " + std::to_string(serial) + " -days " + std::to_string(days) +
          " -extfile " + Path(name + ".ext").string() + " -extensions v3 -out " +
          Path(name + ".pem").string());
  }

  // Cert() for a key copied from |key_of|'s.
  void CertWithKeyOf(const std::string &key_of, const std::string &name,
                     const std::string &subject, const std::string &issuer,
                     const std::string &ext, int serial) {
    // Cert() finds the key by the certificate's name, hence a copy under the new name. copy_file
    // throws if the target exists, so reusing a name within one PKI stops the build instead of
    // silently replacing a key.
    fs::copy_file(Path(key_of + ".key"), Path(name + ".key"));
    Cert(name, subject, issuer, ext, serial);
  }

  // A CRL of |issuer| revoking the serials |revoked|, with the extension lines |ext|.
  void Crl(const std::string &name, const std::string &issuer, const std::vector<int> &revoked,
           const std::string &ext, int hours = 24 * 30) {
    // openssl ca takes the revoked serials from its text database, so one is written by hand.
    // Nothing needs to have been issued through it, and the serials need not belong to existing
    // certificates.
    fs::path db = Path(name + ".db");
    std::string index;
    for (int serial : revoked) {
      char hex[32];
      // The database wants an even number of hex digits. Padding to four gives that for serials up
      // to 0xFFFF: 0x11 becomes 0011 and 0x2001 becomes 2001.
      snprintf(hex, sizeof(hex), "%04X", serial);
      // The tab-separated fields are status (R for revoked), expiry, revocation time, serial, file
      // name and subject. The tabs matter, as openssl splits the line on them.
      index += std::string("R\t391231000000Z\t240101000000Z\t") + hex + "\tunknown\t/CN=x\n";
    }
    WriteText(db, index);
    // openssl ca advances this counter after use. A counter file for each CRL name keeps the CRLs
    // independent, and all of them get number 1.
    WriteText(Path(name + ".crlnum"), "01\n");
    // The extra extension lines go last because they may open a section of their own, such as
    // [idp]. Anything written after them would land in that section instead of [crlext].
    WriteText(Path(name + ".cnf"),
              "[ca]\ndefault_ca = d\n[d]\ndatabase = " + db.string() +
                  "\ncrlnumber = " + Path(name + ".crlnum").string() +
                  "\ndefault_md = sha256\n[crlext]\nauthorityKeyIdentifier = keyid:always\n" +
                  ext + "\n");
    // The lifetime in hours sets nextUpdate; the default of 24 * 30 is 720 hours, or thirty days.
    // Signing uses the issuer's key as it stands, which also allows a CRL from a CA whose key
    // usage lacks cRLSign.
    RunOk("openssl ca -batch -gencrl -config " + Path(name + ".cnf").string() + " -keyfile " +
          Path(issuer + ".key").string() + " -cert " + Path(issuer + ".pem").string() +
          " -crlhours " + std::to_string(hours) + " -crlexts crlext -out " +
          Path(name + ".crl").string());
  }

  const fs::path &dir() const { return dir_.path(); }

 private:
  kryptal_test::TempFolder dir_;
  std::string alg_;
};

// The subject key identifier is needed by the certificates below, whose authorityKeyIdentifier =
// keyid copies it from the issuer. cRLSign lets the same root sign the CRLs of the revocation
// cases.
const char kCaExt[] =
    "basicConstraints = critical, CA:TRUE\nkeyUsage = critical, keyCertSign, cRLSign\n"
    "subjectKeyIdentifier = hash\n";
// The key identifier of the issuer tells apart CAs that share a subject but not a key, as the
// rollover certificates do.
const char kInterExt[] =
    "basicConstraints = critical, CA:TRUE\nkeyUsage = critical, keyCertSign, cRLSign\n"
    "subjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid\n";
// kInterExt with a path-length limit.
std::string InterExtWithPathLen(int pathlen) {
  // The limit counts CA certificates between this one and the leaf. With 0 this CA may issue
  // leaves but no further CA that counts.
  return "basicConstraints = critical, CA:TRUE, pathlen:" + std::to_string(pathlen) +
         "\nkeyUsage = critical, keyCertSign, cRLSign\nsubjectKeyIdentifier = hash\n"
         "authorityKeyIdentifier = keyid\n";
}
// One name of each kind, DNS, email and IP, so that a single leaf serves the host, email and
// address checks. serverAuth makes it fit the SSL server purpose.
const char kLeafExt[] =
    "basicConstraints = CA:FALSE\nkeyUsage = critical, digitalSignature, keyEncipherment\n"
    "extendedKeyUsage = serverAuth\nsubjectKeyIdentifier = hash\n"
    "authorityKeyIdentifier = keyid\n"
    "subjectAltName = DNS:host.ok.example, email:user@ok.example, IP:10.0.0.1\n";

// What one verification asks for, run by us and by `openssl verify`.
struct Request {
  // The case tables fill this struct by position, so a field inserted or moved here shifts the
  // meaning of the rows. New fields belong at the end.
  std::vector<std::string> trusted;    // certificate names added to the store
  std::vector<std::string> untrusted;  // certificate names offered with the leaf
  std::vector<std::string> crls;       // CRL names added to the store
  std::string leaf;
  // 0 stands for "not chosen": Expect() replaces it with Now(). Code that calls Ours() directly
  // has to set a time itself.
  int64_t attime = 0;
  // This text and the fields below describe the same checks twice. A row that sets a flag, purpose
  // or name must name the matching option here, or the two verifiers answer different questions.
  std::string openssl_opts;  // the same checks in the openssl command's words
  unsigned long flags = 0;
  // 0 leaves the purpose unset; likewise an empty host, email or ip means that name is not
  // checked.
  int purpose = 0;
  std::string host, email, ip;
  std::vector<std::string> policies;
};

// Depth 0 is the leaf and grows towards the root. Success is always written as {0, 0}, so verdicts
// of both sides compare directly.
struct Verdict {
  int code;
  int depth;
  bool operator==(const Verdict &o) const { return code == o.code && depth == o.depth; }
};

// Lets gtest print a readable verdict when a comparison fails.
std::ostream &operator<<(std::ostream &os, const Verdict &v) {
  return os << "(error " << v.code << " at depth " << v.depth << ")";
}

// Joins the named PEM files into one, in list order, so that one openssl option covers the list.
// The output name is fixed per kind, so each call overwrites the file of the previous
// verification.
std::string Concat(const Pki &pki, const std::vector<std::string> &names, const std::string &ext,
                   const std::string &out) {
  std::string text;
  for (const auto &n : names) {
    text += ReadText(pki.Path(n + ext));
  }
  WriteText(pki.Path(out), text);
  return pki.Path(out).string();
}

// Runs the command and turns its text into a Verdict. The -no-CA options keep the system's own
// trust store out, so that the outcome depends on the request alone.
Verdict Theirs(const Pki &pki, const Request &s) {
  std::string cmd = "openssl verify -no-CApath -no-CAstore -attime " + std::to_string(s.attime);
  if (s.trusted.empty()) {
    cmd += " -no-CAfile";
  } else {
    cmd += " -CAfile " + Concat(pki, s.trusted, ".pem", "all_trusted.pem");
  }
  if (!s.untrusted.empty()) {
    cmd += " -untrusted " + Concat(pki, s.untrusted, ".pem", "all_untrusted.pem");
  }
  if (!s.crls.empty()) {
    cmd += " -CRLfile " + Concat(pki, s.crls, ".crl", "all_crls.pem");
  }
  cmd += " " + s.openssl_opts + " " + pki.Path(s.leaf + ".pem").string();
  std::string out = Shell(cmd);
  std::smatch m;
  // The search takes the first match. openssl can go on after a problem and print several, and the
  // first is the one comparable to Ours(), which stops there.
  static const std::regex kError("error (\\d+) at (\\d+) depth lookup");
  if (std::regex_search(out, m, kError)) {
    int code = std::stoi(m[1]);
    // This openssl numbers "invalid CA certificate" 79; the library's code for it is 24.
    if (code == 79 && out.find("invalid CA certificate") != std::string::npos) {
      code = X509_V_ERR_INVALID_CA;
    }
    return {code, std::stoi(m[2])};
  }
  // Output with no error line must still say OK. Without this check a refused option or an
  // unreadable file would pass for a successful verification.
  EXPECT_NE(out.find(": OK"), std::string::npos) << cmd << "\n" << out;
  return {0, 0};
}

// The first problem reported through the callback stops the verification, as openssl's does
// for the problems used here.
Verdict Ours(const Pki &pki, const Request &s, X509_STORE_CTX_verify_cb cb = nullptr) {
  // Builds the same verification through the library. The context is declared after the store and
  // the leaf, so it is destroyed before them; it refers to both without owning the leaf.
  UniqueStore store(X509_STORE_new());
  for (const auto &n : s.trusted) {
    UniqueX509 x = LoadCert(pki.Path(n + ".pem"));
    EXPECT_TRUE(x && X509_STORE_add_cert(store.get(), x.get())) << n;
  }
  for (const auto &n : s.crls) {
    UniqueCrl c = LoadCrl(pki.Path(n + ".crl"));
    EXPECT_TRUE(c && X509_STORE_add_crl(store.get(), c.get())) << n;
  }
  // release() hands each loaded certificate to the stack, which sk_X509_pop_free() at the end
  // frees together with its elements. The context merely borrows the stack, so it must stay alive
  // through X509_verify_cert().
  STACK_OF(X509) *untrusted = sk_X509_new_null();
  for (const auto &n : s.untrusted) {
    sk_X509_push(untrusted, LoadCert(pki.Path(n + ".pem")).release());
  }
  UniqueX509 leaf = LoadCert(pki.Path(s.leaf + ".pem"));
  UniqueCtx ctx(X509_STORE_CTX_new());
  EXPECT_TRUE(X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), untrusted));
  // The parameters belong to the context and must not be freed. They are changed after init,
  // because init is what fills them from the store.
  X509_VERIFY_PARAM *param = X509_STORE_CTX_get0_param(ctx.get());
  // Fixes the clock to the time given to openssl's -attime, so both sides judge validity at the
  // same second.
  X509_VERIFY_PARAM_set_time_posix(param, s.attime);
  X509_VERIFY_PARAM_set_flags(param, s.flags);
  if (s.purpose != 0) {
    EXPECT_TRUE(X509_STORE_CTX_set_purpose(ctx.get(), s.purpose));
  }
  if (!s.host.empty()) {
    EXPECT_TRUE(X509_VERIFY_PARAM_set1_host(param, s.host.c_str(), s.host.size()));
  }
  if (!s.email.empty()) {
    EXPECT_TRUE(X509_VERIFY_PARAM_set1_email(param, s.email.c_str(), s.email.size()));
  }
  if (!s.ip.empty()) {
    EXPECT_TRUE(X509_VERIFY_PARAM_set1_ip_asc(param, s.ip.c_str()));
  }
  for (const auto &p : s.policies) {
    // The parameters take over the new object. The 1 restricts the text to dotted numbers, so
    // names are not looked up.
    X509_VERIFY_PARAM_add0_policy(param, OBJ_txt2obj(p.c_str(), 1));
  }
  if (cb != nullptr) {
    X509_STORE_CTX_set_verify_cb(ctx.get(), cb);
  }
  int ret = X509_verify_cert(ctx.get());
  // Both values are read before the stack is freed.
  Verdict v{X509_STORE_CTX_get_error(ctx.get()), X509_STORE_CTX_get_error_depth(ctx.get())};
  // After a success the depth carries no verdict of its own, so it is reset to 0 to match what
  // Theirs() returns. The two expectations check that the return value and the stored error agree.
  if (ret == 1) {
    EXPECT_EQ(v.code, 0);
    v = {0, 0};
  } else {
    EXPECT_NE(v.code, 0);
  }
  sk_X509_pop_free(untrusted, X509_free);
  return v;
}

// One PKI per key algorithm, made once for the suite.
class VerifyTest : public ::testing::TestWithParam<std::string> {
 protected:
  // Keyed by the test parameter and filled on demand by pki(). It exists between SetUpTestSuite()
  // and TearDownTestSuite().
  static std::map<std::string, std::unique_ptr<Pki>> *pkis_;

  static void SetUpTestSuite() { pkis_ = new std::map<std::string, std::unique_ptr<Pki>>; }
  static void TearDownTestSuite() {
    delete pkis_;
    pkis_ = nullptr;
  }

  // The first test of an algorithm pays for the whole build and later ones reuse it. The slot is
  // filled before Build() runs, so a build with failed commands is not repeated. Tests share the
  // files and should not change those made by Build().
  Pki &pki() {
    auto &slot = (*pkis_)[GetParam()];
    if (!slot) {
      slot = std::make_unique<Pki>(kryptal_test::TempDir("verify_" + GetParam()), GetParam());
      Build(*slot);
    }
    return *slot;
  }

  // The order matters: an issuer's key and certificate must be on disk before anything it signs.
  // Serials that appear in CRLs are written in hex, as in the lists given to Crl().
  static void Build(Pki &p) {
    // Seven key pairs serve all certificates of this PKI; the others copy one of them. Generating
    // RSA keys is the slow part, and copies also allow several certificates for one CA key.
    for (const char *k : {"root", "inter", "leaf", "other", "noncrl", "nc", "pol"}) {
      p.Key(k);
    }
    p.Cert("root", "/CN=Test Root", "", kCaExt, 1);
    p.Cert("other", "/CN=Other Root", "", kCaExt, 2);
    p.Cert("inter", "/CN=Test Inter", "root", kInterExt, 3);
    p.Cert("leaf", "/CN=leaf", "inter", kLeafExt, 0x1001);
    // Leaves signed straight by the root, for the CRL cases.
    fs::copy_file(p.Path("leaf.key"), p.Path("rleaf.key"));
    p.Cert("rleaf", "/CN=rleaf", "root", kLeafExt, 0x2001);
    fs::copy_file(p.Path("leaf.key"), p.Path("rleaf2.key"));
    fs::copy_file(p.Path("leaf.key"), p.Path("short.key"));
    // Thirty days against the root's ten years: at this leaf's notAfter the root is still valid,
    // so the expiry reported is the leaf's own.
    p.Cert("short", "/CN=short", "root", kLeafExt, 0x2003, 30);
    p.Cert("rleaf2", "/CN=rleaf2", "root", kLeafExt, 0x2002);
    // Variants of the intermediate and the leaf.
    fs::copy_file(p.Path("inter.key"), p.Path("inter_noca.key"));
    // Same subject and key as "inter", so the leaf's signature and key identifier still fit this
    // certificate. CA:FALSE is what makes the chain fail.
    p.Cert("inter_noca", "/CN=Test Inter", "root",
           "basicConstraints = CA:FALSE\nkeyUsage = critical, keyCertSign, cRLSign\n"
           "subjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid\n",
           4);
    // root -> inter_pl0 (path length 0) -> inter2 -> leaf2.
    fs::copy_file(p.Path("inter.key"), p.Path("inter_pl0.key"));
    // In the finished chain leaf2 is at depth 0, inter2 at 1 and this CA at 2. One CA lies below a
    // limit of 0, so error 25 is expected at depth 2.
    p.Cert("inter_pl0", "/CN=Test Inter", "root", InterExtWithPathLen(0), 5);
    fs::copy_file(p.Path("other.key"), p.Path("inter2.key"));
    p.Cert("inter2", "/CN=Test Inter 2", "inter_pl0", kInterExt, 9);
    fs::copy_file(p.Path("leaf.key"), p.Path("leaf2.key"));
    p.Cert("leaf2", "/CN=leaf2", "inter2", kLeafExt, 0x1005);
    // A leaf named as its issuer is self-issued too, and still not a CA between the two.
    p.CertWithKeyOf("leaf", "leaf2_si", "/CN=Test Inter 2", "inter2", kLeafExt, 0x1006);
    fs::copy_file(p.Path("leaf.key"), p.Path("leaf_client.key"));
    // Allows client authentication only, so it fails the SSL server purpose while the rest of the
    // chain is the good one.
    p.Cert("leaf_client", "/CN=leaf", "inter",
           "basicConstraints = CA:FALSE\nextendedKeyUsage = clientAuth\n"
           "authorityKeyIdentifier = keyid\n",
           0x1002);
    fs::copy_file(p.Path("leaf.key"), p.Path("leaf_crit.key"));
    // An extension neither verifier knows, marked critical, must be refused rather than ignored.
    p.Cert("leaf_crit", "/CN=leaf", "inter",
           std::string(kLeafExt) + "1.2.3.4.5.6 = critical, ASN1:NULL\n", 0x1003);
    fs::copy_file(p.Path("leaf.key"), p.Path("leaf_self.key"));
    p.Cert("leaf_self", "/CN=leaf self", "", "basicConstraints = CA:FALSE\n", 0x1004);
    // A root that may not sign CRLs, and its leaf.
    p.Cert("noncrl", "/CN=No CRL Root", "",
           "basicConstraints = critical, CA:TRUE\nkeyUsage = critical, keyCertSign\n"
           "subjectKeyIdentifier = hash\n",
           6);
    fs::copy_file(p.Path("leaf.key"), p.Path("nleaf.key"));
    // Its issuer can sign certificates but not CRLs, so the chain itself is fine and only the CRL
    // check can object.
    p.Cert("nleaf", "/CN=nleaf", "noncrl", kLeafExt, 0x3001);
    // Name constraints.
    p.Cert("nc", "/CN=NC Root", "",
           std::string(kCaExt) +
               "nameConstraints = critical, permitted;DNS:ok.example, excluded;DNS:no.ok.example\n",
           7);
    fs::copy_file(p.Path("leaf.key"), p.Path("nc_out.key"));
    // Outside the permitted ok.example tree, hence error 47.
    p.Cert("nc_out", "/CN=nc out", "nc", "subjectAltName = DNS:a.other.example\n", 0x4001);
    fs::copy_file(p.Path("leaf.key"), p.Path("nc_excl.key"));
    // Inside the permitted ok.example tree but also under the excluded no.ok.example. Exclusion
    // wins, hence error 48.
    p.Cert("nc_excl", "/CN=nc excl", "nc", "subjectAltName = DNS:x.no.ok.example\n", 0x4002);
    // Policies: the intermediate asserts 1.2.3.1, the leaf 1.2.3.9 only.
    p.Cert("pol", "/CN=Pol Inter", "root",
           std::string(kInterExt) + "certificatePolicies = 1.2.3.1\n", 8);
    fs::copy_file(p.Path("leaf.key"), p.Path("pol_leaf.key"));
    // The policies of leaf and intermediate do not intersect, so no policy survives the chain.
    // That is an error only when an explicit policy is demanded.
    p.Cert("pol_leaf", "/CN=pol leaf", "pol", "certificatePolicies = 1.2.3.9\n", 0x5001);
    fs::copy_file(p.Path("leaf.key"), p.Path("pol_leaf_ok.key"));
    p.Cert("pol_leaf_ok", "/CN=pol leaf ok", "pol", "certificatePolicies = 1.2.3.1\n", 0x5002);
    // A CA that rolled its key over: "roll*" are one CA (one subject, one key) with several
    // path-length limits, "rollover*" its self-issued successor certificates under that subject
    // (each with a key of its own), "roll_sub*" CAs under them and "roll_leaf*" their leaves.
    const std::string pl0 = InterExtWithPathLen(0), pl1 = InterExtWithPathLen(1);
    // The three "roll*" certificates share subject and key. A certificate signed by "roll"
    // therefore also chains to roll_pl0 or roll_pl1, and a test picks the limit by choosing which
    // one it offers.
    p.CertWithKeyOf("nc", "roll", "/CN=Roll CA", "root", kInterExt, 0x6001);
    p.CertWithKeyOf("nc", "roll_pl0", "/CN=Roll CA", "root", pl0, 0x6002);
    p.CertWithKeyOf("nc", "roll_pl1", "/CN=Roll CA", "root", pl1, 0x6003);
    // rollover and rollover_pl0 likewise share a key, so whatever "rollover" signs can be verified
    // under either.
    p.CertWithKeyOf("pol", "rollover", "/CN=Roll CA", "roll", kInterExt, 0x6011);
    p.CertWithKeyOf("pol", "rollover_pl0", "/CN=Roll CA", "roll", pl0, 0x6012);
    // A second rollover, under the first.
    p.CertWithKeyOf("noncrl", "rollover2_pl0", "/CN=Roll CA", "rollover", pl0, 0x6013);
    p.CertWithKeyOf("other", "roll_sub", "/CN=Roll Sub", "rollover", kInterExt, 0x6021);
    // Same subject and key as roll_sub but another issuer key; its authority key identifier points
    // to the second rollover.
    p.CertWithKeyOf("other", "roll_sub2", "/CN=Roll Sub", "rollover2_pl0", kInterExt, 0x6022);
    p.CertWithKeyOf("leaf", "roll_leaf", "/CN=roll leaf", "roll_sub", kLeafExt, 0x6031);
    p.CertWithKeyOf("leaf", "roll_leaf_direct", "/CN=roll leaf direct", "rollover", kLeafExt,
                    0x6032);
    p.CertWithKeyOf("leaf", "roll_leaf2", "/CN=roll leaf 2", "roll_sub2", kLeafExt, 0x6033);
    p.CertWithKeyOf("leaf", "roll_leaf2_direct", "/CN=roll leaf 2 direct", "rollover2_pl0",
                    kLeafExt, 0x6034);
    // CRLs.
    p.Crl("crl_revoked", "root", {0x2001}, "");
    // A CRL with no entries, so a certificate covered by it passes.
    p.Crl("crl_clean", "root", {}, "");
    // Signed by the root without cRLSign: the signature is good but the signer was not entitled to
    // make it, which gives error 35.
    p.Crl("crl_nosign", "noncrl", {}, "");
    // The CRL covers CA certificates only, so for a leaf it is out of scope and the check ends
    // with error 44.
    p.Crl("crl_onlyca", "root", {},
          "issuingDistributionPoint = critical, @idp\n[idp]\nfullname = URI:http://crl.example/"
          "r.crl\nonlyCA = TRUE\n");
    // An indirect CRL is not accepted as a source for the leaf's status, so the outcome is the
    // same as with no CRL at all, error 3.
    p.Crl("crl_indirect", "root", {},
          "issuingDistributionPoint = critical, @idp\n[idp]\nfullname = URI:http://crl.example/"
          "r.crl\nindirectCRL = TRUE\n");
  }

  // The time points into the certificate, and the temporary certificate lives to the end of this
  // expression. Conversion must therefore happen in the same statement.
  int64_t NotBefore(const std::string &name) {
    return Posix(X509_get_notBefore(LoadCert(pki().Path(name + ".pem")).get()));
  }
  int64_t NotAfter(const std::string &name) {
    return Posix(X509_get_notAfter(LoadCert(pki().Path(name + ".pem")).get()));
  }
  // An hour after the leaf was made. The margin covers what Build() issues after the leaf, whose
  // validity and CRL start times must not lie after the verification time.
  int64_t Now() { return NotBefore("leaf") + 3600; }

  // The request is a copy, so filling in the time leaves the caller's table alone. The expected
  // verdict is checked against openssl first and ours against openssl second, so a failure shows
  // whether the table or the library is off.
  void Expect(Request s, Verdict want) {
    if (s.attime == 0) {
      s.attime = Now();
    }
    Verdict theirs = Theirs(pki(), s);
    Verdict ours = Ours(pki(), s);
    EXPECT_EQ(theirs, want) << "openssl disagrees with the expected verdict";
    EXPECT_EQ(ours, theirs);
  }
};

std::map<std::string, std::unique_ptr<Pki>> *VerifyTest::pkis_ = nullptr;

TEST_P(VerifyTest, ChainVerdictsMatchOpenssl) {
  struct Case {
    const char *name;
    Request setup;
    Verdict want;
  };
  // Rows list trusted, untrusted, CRLs and leaf, then time 0, openssl's options, flags, purpose
  // and names. In "untrusted root" the chain is leaf 0, inter 1, root 2; the root was merely
  // offered, so error 19 is at depth 2. In "intermediate stored, no root" the trusted intermediate
  // at depth 1 has no issuer, so error 2 is reported there.
  const std::vector<Case> cases = {
      {"good", {{"root"}, {"inter"}, {}, "leaf"}, {0, 0}},
      {"lone self-signed", {{"root"}, {}, {}, "leaf_self"}, {18, 0}},
      {"lone self-signed stored", {{"leaf_self"}, {}, {}, "leaf_self"}, {0, 0}},
      {"untrusted root", {{"other"}, {"inter", "root"}, {}, "leaf"}, {19, 2}},
      {"no issuer", {{"other"}, {}, {}, "leaf"}, {20, 0}},
      {"intermediate stored, no root", {{"inter"}, {}, {}, "leaf"}, {2, 1}},
      {"CA:FALSE issuer", {{"root"}, {"inter_noca"}, {}, "leaf"}, {24, 1}},
      {"path length", {{"root"}, {"inter_pl0", "inter2"}, {}, "leaf2"}, {25, 2}},
      {"purpose", {{"root"}, {"inter"}, {}, "leaf_client", 0, "-purpose sslserver", 0,
                   X509_PURPOSE_SSL_SERVER},
       {26, 0}},
      {"unknown critical", {{"root"}, {"inter"}, {}, "leaf_crit"}, {34, 0}},
      {"partial chain", {{"inter"}, {}, {}, "leaf", 0, "-partial_chain",
                         X509_V_FLAG_PARTIAL_CHAIN},
       {0, 0}},
      {"name constraint permitted", {{"nc"}, {}, {}, "nc_out"}, {47, 0}},
      {"name constraint excluded", {{"nc"}, {}, {}, "nc_excl"}, {48, 0}},
      {"explicit policy", {{"root"}, {"pol"}, {}, "pol_leaf", 0, "-policy_check -explicit_policy",
                           X509_V_FLAG_POLICY_CHECK | X509_V_FLAG_EXPLICIT_POLICY},
       {43, 0}},
      {"hostname", {{"root"}, {"inter"}, {}, "leaf", 0, "-verify_hostname other.example", 0, 0,
                    "other.example"},
       {62, 0}},
      {"hostname ok", {{"root"}, {"inter"}, {}, "leaf", 0, "-verify_hostname host.ok.example",
                       0, 0, "host.ok.example"},
       {0, 0}},
      {"email", {{"root"}, {"inter"}, {}, "leaf", 0, "-verify_email x@other.example", 0, 0, "",
                 "x@other.example"},
       {63, 0}},
      {"ip", {{"root"}, {"inter"}, {}, "leaf", 0, "-verify_ip 10.0.0.2", 0, 0, "", "",
              "10.0.0.2"},
       {64, 0}},
      {"crl revoked", {{"root"}, {}, {"crl_revoked"}, "rleaf", 0, "-crl_check",
                       X509_V_FLAG_CRL_CHECK},
       {23, 0}},
      {"crl not revoked", {{"root"}, {}, {"crl_revoked"}, "rleaf2", 0, "-crl_check",
                           X509_V_FLAG_CRL_CHECK},
       {0, 0}},
      {"crl check all", {{"root"}, {}, {"crl_clean"}, "rleaf", 0, "-crl_check_all",
                         X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL},
       {0, 0}},
      {"no crl", {{"root"}, {}, {}, "rleaf", 0, "-crl_check", X509_V_FLAG_CRL_CHECK}, {3, 0}},
      {"crl signer without cRLSign", {{"noncrl"}, {}, {"crl_nosign"}, "nleaf", 0, "-crl_check",
                                      X509_V_FLAG_CRL_CHECK},
       {35, 0}},
      {"crl only CA", {{"root"}, {}, {"crl_onlyca"}, "rleaf", 0, "-crl_check",
                       X509_V_FLAG_CRL_CHECK},
       {44, 0}},
      {"indirect crl", {{"root"}, {}, {"crl_indirect"}, "rleaf", 0, "-crl_check",
                        X509_V_FLAG_CRL_CHECK},
       {3, 0}},
  };
  for (const auto &c : cases) {
    // All rows share the same expectation lines, so the trace is what names the failing row.
    SCOPED_TRACE(c.name);
    Expect(c.setup, c.want);
  }
}

// A self-issued CA certificate (a key rollover) does not count toward the path length, yet its own
// limit binds the certificates below it; the limit of the CA it rolled over from still binds too.
TEST_P(VerifyTest, SelfIssuedCertificatesAndPathLength) {
  struct Case {
    const char *name;
    std::vector<std::string> untrusted;
    const char *leaf;
    Verdict want;
  };
  // In the first row the chain is roll_leaf 0, roll_sub 1, rollover_pl0 2, roll 3, root 4.
  // roll_sub counts as one CA below a limit of 0, so error 25 comes at depth 2. With roll_pl0 and
  // the unlimited rollover instead, the self-issued rollover is skipped but roll_sub still counts,
  // so the error moves up to depth 3.
  const std::vector<Case> cases = {
      {"rollover's limit binds the CA under it", {"roll", "rollover_pl0", "roll_sub"},
       "roll_leaf", {25, 2}},
      {"rollover's limit 0 admits its leaf", {"roll", "rollover_pl0"}, "roll_leaf_direct",
       {0, 0}},
      {"rollover not counted against limit 0", {"roll_pl0", "rollover"}, "roll_leaf_direct",
       {0, 0}},
      {"CA under a rollover counted against limit 0", {"roll_pl0", "rollover", "roll_sub"},
       "roll_leaf", {25, 3}},
      {"lower limit of the rollover wins", {"roll_pl1", "rollover_pl0", "roll_sub"}, "roll_leaf",
       {25, 2}},
      {"rollover not counted against limit 1", {"roll_pl1", "rollover", "roll_sub"}, "roll_leaf",
       {0, 0}},
      {"second rollover's limit binds", {"roll", "rollover", "rollover2_pl0", "roll_sub2"},
       "roll_leaf2", {25, 2}},
      {"two rollovers not counted against limit 0", {"roll_pl0", "rollover", "rollover2_pl0"},
       "roll_leaf2_direct", {0, 0}},
      {"self-issued leaf", {"inter_pl0", "inter2"}, "leaf2_si", {25, 2}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The root is the single trusted certificate throughout; the chosen intermediates decide which
    // limits apply.
    Request s{{"root"}, c.untrusted, {}, c.leaf};
    Expect(s, c.want);
  }
}

TEST_P(VerifyTest, ValidityBoundaries) {
  // notAfter itself is already expired; notBefore itself is valid.
  Request s{{"root"}, {}, {}, "short"};
  // Only the leaf has reached its end at this time, so the error is at depth 0.
  s.attime = NotAfter("short");
  Expect(s, {10, 0});
  s.attime = NotBefore("short");
  Expect(s, {0, 0});
  // A CRL whose nextUpdate is the verification time has expired.
  UniqueCrl crl = LoadCrl(pki().Path("crl_clean.crl"));
  Request c{{"root"}, {}, {"crl_clean"}, "rleaf", 0, "-crl_check", X509_V_FLAG_CRL_CHECK};
  // The CRL lasts thirty days and the certificates ten years, so at nextUpdate nothing but the CRL
  // is out of date.
  c.attime = Posix(X509_CRL_get0_nextUpdate(crl.get()));
  Expect(c, {12, 0});
}

// The verify callback is a plain function pointer without user data, so the log is reached through
// a global. It must point to a live vector while LoggingCallback is installed.
std::vector<std::pair<int, int>> *g_callback_log;

// Records and returns |ok| unchanged, so logging does not alter the verdict.
int LoggingCallback(int ok, X509_STORE_CTX *ctx) {
  g_callback_log->push_back({ok, X509_STORE_CTX_get_error_depth(ctx)});
  return ok;
}

TEST_P(VerifyTest, CallbackSeesRootThenLeaf) {
  std::vector<std::pair<int, int>> log;
  g_callback_log = &log;
  Request s{{"root"}, {}, {}, "rleaf"};
  s.attime = Now();
  EXPECT_EQ(Ours(pki(), s, LoggingCallback), (Verdict{0, 0}));
  // A good two-certificate chain gives one call with ok = 1 for each certificate, the root at
  // depth 1 before the leaf at depth 0.
  EXPECT_EQ(log, (std::vector<std::pair<int, int>>{{1, 1}, {1, 0}}));
  // The vector is about to go out of scope, so the global must not keep pointing to it.
  g_callback_log = nullptr;
}

TEST_P(VerifyTest, DepthLimitsChain) {
  UniqueStore store(X509_STORE_new());
  UniqueX509 root = LoadCert(pki().Path("root.pem"));
  UniqueX509 inter = LoadCert(pki().Path("inter.pem"));
  UniqueX509 leaf = LoadCert(pki().Path("leaf.pem"));
  ASSERT_TRUE(X509_STORE_add_cert(store.get(), root.get()));
  STACK_OF(X509) *untrusted = sk_X509_new_null();
  // Here the stack borrows the certificate, which |inter| still owns. This is why the end of the
  // test uses sk_X509_free() and not sk_X509_pop_free(), which would free it a second time.
  sk_X509_push(untrusted, inter.get());
  {
    // Building stops at two certificates: the untrusted intermediate is as far as it gets.
    UniqueCtx ctx(X509_STORE_CTX_new());
    ASSERT_TRUE(X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), untrusted));
    X509_STORE_CTX_set_time_posix(ctx.get(), 0, Now());
    // Depth is set after init, which would otherwise replace it with the inherited value.
    X509_STORE_CTX_set_depth(ctx.get(), 0);
    EXPECT_EQ(X509_verify_cert(ctx.get()), 0);
    // The chain stops at leaf and intermediate with nothing trusted in it, so the issuer counts as
    // not found locally.
    EXPECT_EQ(X509_STORE_CTX_get_error(ctx.get()), 20);
  }
  // The same chain length now ends in a stored certificate. It is trusted but not self-signed, and
  // the limit leaves no room for its root, so the error changes from 20 to 2.
  ASSERT_TRUE(X509_STORE_add_cert(store.get(), inter.get()));
  {
    UniqueCtx ctx(X509_STORE_CTX_new());
    ASSERT_TRUE(X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), nullptr));
    X509_STORE_CTX_set_time_posix(ctx.get(), 0, Now());
    X509_STORE_CTX_set_depth(ctx.get(), 0);
    EXPECT_EQ(X509_verify_cert(ctx.get()), 0);
    EXPECT_EQ(X509_STORE_CTX_get_error(ctx.get()), 2);
  }
  sk_X509_free(untrusted);
}

// Runs the suite's tests for both algorithms. The strings are also the specs that Key()
// understands, so a new value needs a branch there.
INSTANTIATE_TEST_SUITE_P(Algorithms, VerifyTest, ::testing::Values("rsa", "p256"));

// A P-256 PKI of its own for the store, parameter, context and policy tests.
class StoreTest : public ::testing::Test {
 protected:
  // One PKI shared by the suite's tests, made before the first and deleted after the last. Tests
  // that need further files write them into its folder under names of their own.
  static Pki *pki_;

  static void SetUpTestSuite() {
    pki_ = new Pki(kryptal_test::TempDir("store"), "p256");
    Pki &p = *pki_;
    for (const char *k : {"root", "inter", "leaf", "explicit"}) {
      p.Key(k);
    }
    // Replaces the named-curve key written by the loop with one that spells its parameters out. It
    // must come before the certificate "explicit" is made from it.
    p.Key("explicit", "p256-explicit");
    p.Cert("root", "/CN=Store Root", "", kCaExt, 1);
    fs::copy_file(p.Path("root.key"), p.Path("root_short.key"));
    // Valid for one day, with the subject and key of "root". Certificates signed by the root
    // therefore chain to either, and time alone decides between them.
    p.Cert("root_short", "/CN=Store Root", "", kCaExt, 2, 1);
    p.Cert("inter", "/CN=Store Inter", "root", kInterExt, 3);
    p.Cert("leaf", "/CN=leaf", "inter", kLeafExt, 0x10);
    fs::copy_file(p.Path("leaf.key"), p.Path("rleaf.key"));
    p.Cert("rleaf", "/CN=rleaf", "root", kLeafExt, 0x11);
    fs::copy_file(p.Path("leaf.key"), p.Path("crit.key"));
    // Its unknown critical extension fails verification until a test registers the OID and a
    // callback that accepts it.
    p.Cert("crit", "/CN=crit", "root",
           std::string(kLeafExt) + "1.2.3.4.5.6 = critical, ASN1:NULL\n", 0x12);
    fs::copy_file(p.Path("leaf.key"), p.Path("crldp.key"));
    p.Cert("crldp", "/CN=crldp", "root",
           std::string(kLeafExt) + "crlDistributionPoints = critical, URI:http://crl.example/r\n",
           0x13);
    p.Cert("explicit", "/CN=Explicit Inter", "root", kInterExt, 4);
    fs::copy_file(p.Path("leaf.key"), p.Path("eleaf.key"));
    p.Cert("eleaf", "/CN=eleaf", "explicit", kLeafExt, 0x14);
    // Four CRLs of one issuer with different contents, so a store can hold them side by side and
    // tests can tell by count which were read. crl_b revokes 0x11, which is rleaf.
    p.Crl("crl_a", "root", {}, "");
    p.Crl("crl_b", "root", {0x11}, "");
    p.Crl("crl_c", "root", {0x12}, "");
    p.Crl("crl_d", "root", {0x13}, "");
  }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }

  // An hour past the leaf's start: late enough for everything made after it in the setup, and
  // still within root_short's single day.
  static int64_t Now() {
    return Posix(X509_get_notBefore(LoadCert(pki_->Path("leaf.pem")).get())) + 3600;
  }

  // A verification of |leaf| (with untrusted |untrusted|) against |store| at Now().
  static int Verify(X509_STORE *store, const std::string &leaf,
                    const std::vector<std::string> &untrusted, int *error,
                    const std::function<void(X509_STORE_CTX *)> &tweak = nullptr) {
    UniqueX509 x = LoadCert(pki_->Path(leaf + ".pem"));
    STACK_OF(X509) *sk = sk_X509_new_null();
    for (const auto &n : untrusted) {
      sk_X509_push(sk, LoadCert(pki_->Path(n + ".pem")).release());
    }
    UniqueCtx ctx(X509_STORE_CTX_new());
    // -2 marks a context that could not be initialised, as X509_verify_cert() itself answers 1, 0
    // or -1 in these tests. In that case |error| keeps its earlier value.
    int ret = -2;
    if (X509_STORE_CTX_init(ctx.get(), store, x.get(), sk)) {
      X509_STORE_CTX_set_time_posix(ctx.get(), 0, Now());
      // Runs after init and after the time is set, so it can override both the inherited
      // parameters and the clock.
      if (tweak) {
        tweak(ctx.get());
      }
      ret = X509_verify_cert(ctx.get());
      *error = X509_STORE_CTX_get_error(ctx.get());
    }
    sk_X509_pop_free(sk, X509_free);
    return ret;
  }

  // The store keeps a reference to each certificate, so the local pointers may go at the end of
  // the loop body.
  static UniqueStore StoreOf(const std::vector<std::string> &certs) {
    UniqueStore store(X509_STORE_new());
    for (const auto &n : certs) {
      UniqueX509 x = LoadCert(pki_->Path(n + ".pem"));
      EXPECT_TRUE(X509_STORE_add_cert(store.get(), x.get()));
    }
    return store;
  }

  // The subject hash as openssl prints it, in the current or the older form. The eight hex digits
  // are the file name stem a certificate directory is searched by; cutting there drops the line
  // end.
  static std::string Hash(const std::string &name, bool old) {
    std::string out = Shell("openssl x509 -noout " + std::string(old ? "-subject_hash_old" : "-hash") +
                          " -in " + pki_->Path(name + ".pem").string());
    return out.substr(0, 8);
  }
};

Pki *StoreTest::pki_ = nullptr;

TEST_F(StoreTest, SystemBundleLoadsAndEachRootVerifiesAsOpenssl) {
  const std::string bundle = "/etc/ssl/certs/ca-certificates.crt";
  std::string text = ReadText(bundle);
  ASSERT_FALSE(text.empty()) << "the ca-certificates bundle is needed";
  // The number of PEM headers is the yardstick for the three counts below: objects loaded, objects
  // stored and roots verified.
  int begins = 0;
  for (size_t pos = 0; (pos = text.find("-----BEGIN CERTIFICATE-----", pos)) != std::string::npos;
       pos++) {
    begins++;
  }
  UniqueStore store(X509_STORE_new());
  X509_LOOKUP *lookup = X509_STORE_add_lookup(store.get(), X509_LOOKUP_file());
  ASSERT_NE(lookup, nullptr);
  EXPECT_EQ(X509_load_cert_crl_file(lookup, bundle.c_str(), X509_FILETYPE_PEM), begins);
  // The store keeps duplicates once, so this equality also says that the bundle contains no
  // certificate twice.
  EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(store.get())), static_cast<size_t>(begins));

  // Every root alone, against the bundle, now: our verdict is openssl's.
  BIO *bio = BIO_new_file(bundle.c_str(), "rb");
  ASSERT_NE(bio, nullptr);
  fs::path one = pki_->Path("one_root.pem");
  int checked = 0;
  while (X509 *raw = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    UniqueX509 root(raw);
    BIO *out = BIO_new_file(one.c_str(), "wb");
    PEM_write_bio_X509(out, root.get());
    // Closing the file flushes it; openssl reads it in the next command.
    BIO_free(out);
    // One reading of the clock for both sides, so a root that expires during the loop cannot split
    // the verdicts.
    const int64_t now = time(nullptr);
    std::string verdict = Shell("openssl verify -no-CApath -no-CAstore -attime " +
                              std::to_string(now) + " -CAfile " + bundle + " " + one.string());
    // Stays 0 when openssl prints no error line, matching the 0 used for our success below.
    int theirs = 0;
    std::smatch m;
    static const std::regex kError("error (\\d+) at \\d+ depth lookup");
    if (std::regex_search(verdict, m, kError)) {
      theirs = std::stoi(m[1]);
    }
    // The store is shared by all rounds, but a context verifies once, so each root gets a new one.
    UniqueCtx ctx(X509_STORE_CTX_new());
    ASSERT_TRUE(X509_STORE_CTX_init(ctx.get(), store.get(), root.get(), nullptr));
    X509_STORE_CTX_set_time_posix(ctx.get(), 0, now);
    int ret = X509_verify_cert(ctx.get());
    int ours = ret == 1 ? 0 : X509_STORE_CTX_get_error(ctx.get());
    EXPECT_EQ(ours, theirs) << verdict;
    checked++;
  }
  // The loop ends when no further PEM block is found, which leaves an error in the queue. It is
  // cleared so that it does not leak into later checks.
  ERR_clear_error();
  BIO_free(bio);
  // Reading also ends early at a block that does not parse; the count catches that.
  EXPECT_EQ(checked, begins);
}

TEST_F(StoreTest, DefaultPathsFindIssuersInARehashedDirectory) {
  // The default file does not exist on this system and is ignored; SSL_CERT_DIR serves.
  fs::path dir = pki_->Path("rehash");
  fs::create_directories(dir);
  fs::copy_file(pki_->Path("root.pem"), dir / "root.pem", fs::copy_options::overwrite_existing);
  fs::copy_file(pki_->Path("inter.pem"), dir / "inter.pem", fs::copy_options::overwrite_existing);
  // Rehash adds the hash-named entries; the plain .pem names alone would not be found by a
  // directory search.
  RunOk("openssl rehash " + dir.string());
  // The variables are read while the default paths are set, so they can be removed right after
  // that call. They are process-wide, and leaving them set would affect other tests.
  setenv("SSL_CERT_DIR", dir.c_str(), 1);
  setenv("SSL_CERT_FILE", pki_->Path("absent.pem").c_str(), 1);
  UniqueStore store(X509_STORE_new());
  EXPECT_EQ(X509_STORE_set_default_paths(store.get()), 1);
  // A missing default file must not leave an error behind either, since later code may inspect the
  // queue.
  EXPECT_EQ(ERR_peek_error(), 0u);
  unsetenv("SSL_CERT_DIR");
  unsetenv("SSL_CERT_FILE");
  int error = 0;
  // No untrusted certificates are passed, so both the intermediate and the root have to come from
  // the directory.
  EXPECT_EQ(Verify(store.get(), "leaf", {}, &error), 1) << error;
  // The issuers were loaded into the store by the search.
  EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(store.get())), 2u);

  // A root stored only under the old-style hash is found in the second pass.
  fs::path old_dir = pki_->Path("oldhash");
  fs::create_directories(old_dir);
  fs::copy_file(pki_->Path("root.pem"), old_dir / (Hash("root", true) + ".0"),
                fs::copy_options::overwrite_existing);
  // If both hashes were equal, the first pass would find the file and the second pass would go
  // untested.
  ASSERT_NE(Hash("root", true), Hash("root", false));
  UniqueStore old_store(X509_STORE_new());
  EXPECT_EQ(X509_STORE_load_locations(old_store.get(), nullptr, old_dir.c_str()), 1);
  EXPECT_EQ(Verify(old_store.get(), "rleaf", {}, &error), 1) << error;
}

TEST_F(StoreTest, DirectoryCrlFilesAreReadOnce) {
  fs::path dir = pki_->Path("crldir");
  fs::create_directories(dir);
  const std::string h = Hash("root", false);
  // CRL files are named hash.rN, with N counting up from 0 without gaps.
  fs::copy_file(pki_->Path("crl_a.crl"), dir / (h + ".r0"), fs::copy_options::overwrite_existing);
  fs::copy_file(pki_->Path("crl_b.crl"), dir / (h + ".r1"), fs::copy_options::overwrite_existing);
  UniqueStore store(X509_STORE_new());
  ASSERT_EQ(X509_STORE_load_locations(store.get(), nullptr, dir.c_str()), 1);
  UniqueX509 root = LoadCert(pki_->Path("root.pem"));
  UniqueCtx ctx(X509_STORE_CTX_new());
  ASSERT_TRUE(X509_STORE_CTX_init(ctx.get(), store.get(), root.get(), nullptr));
  X509_NAME *name = X509_get_subject_name(root.get());
  // The returned stack and its references belong to the caller, hence the pop_free after each
  // lookup.
  STACK_OF(X509_CRL) *crls = X509_STORE_CTX_get1_crls(ctx.get(), name);
  EXPECT_EQ(sk_X509_CRL_num(crls), 2u);
  sk_X509_CRL_pop_free(crls, X509_CRL_free);
  // r0 now holds another CRL: were it read again, a fourth CRL would appear. r2 is new.
  fs::copy_file(pki_->Path("crl_c.crl"), dir / (h + ".r0"), fs::copy_options::overwrite_existing);
  fs::copy_file(pki_->Path("crl_d.crl"), dir / (h + ".r2"), fs::copy_options::overwrite_existing);
  crls = X509_STORE_CTX_get1_crls(ctx.get(), name);
  // These are crl_a, crl_b and crl_d. The search went on at r2, so crl_c, now sitting in r0, was
  // never seen.
  EXPECT_EQ(sk_X509_CRL_num(crls), 3u);
  sk_X509_CRL_pop_free(crls, X509_CRL_free);
}

TEST_F(StoreTest, DirectoryListsAndFiles) {
  UniqueStore store(X509_STORE_new());
  X509_LOOKUP *dir = X509_STORE_add_lookup(store.get(), X509_LOOKUP_hash_dir());
  ASSERT_NE(dir, nullptr);
  // Asking for the same method again returns the existing lookup, so directories added through
  // either pointer end up in one list.
  EXPECT_EQ(X509_STORE_add_lookup(store.get(), X509_LOOKUP_hash_dir()), dir);
  // Empty entries and the repeated /a are tolerated and the call still succeeds.
  EXPECT_EQ(X509_LOOKUP_add_dir(dir, "::/a::/b:/a", X509_FILETYPE_PEM), 1);
  for (const char *bad : {"", static_cast<const char *>(nullptr)}) {
    // Emptied in each round, so the error checked below comes from this call and not from the
    // previous one.
    ERR_clear_error();
    EXPECT_EQ(X509_LOOKUP_add_dir(dir, bad, X509_FILETYPE_PEM), 0);
    EXPECT_EQ(ERR_peek_last_error(), 0x0B00006Eu);
  }
  ERR_clear_error();

  X509_LOOKUP *file = X509_STORE_add_lookup(store.get(), X509_LOOKUP_file());
  // Two certificates and a CRL in one PEM file count three.
  fs::path bundle = pki_->Path("bundle.pem");
  WriteText(bundle, ReadText(pki_->Path("root.pem")) + ReadText(pki_->Path("inter.pem")) +
                        ReadText(pki_->Path("crl_a.crl")));
  EXPECT_EQ(X509_load_cert_crl_file(file, bundle.c_str(), X509_FILETYPE_PEM), 3);
  // Loading them again adds nothing: duplicates are kept once.
  EXPECT_EQ(X509_load_cert_crl_file(file, bundle.c_str(), X509_FILETYPE_PEM), 3);
  EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(store.get())), 3u);

  // A damaged second block fails the load but keeps the first certificate.
  UniqueStore store2(X509_STORE_new());
  X509_LOOKUP *file2 = X509_STORE_add_lookup(store2.get(), X509_LOOKUP_file());
  std::string second = ReadText(pki_->Path("inter.pem"));
  // The header line takes 28 characters with its line end, so positions 40 and 60 both fall inside
  // the base64 body. The exclamation marks are not base64, so decoding fails although the block's
  // header is intact.
  second[40] = second[40] == 'A' ? 'B' : 'A';
  second.insert(60, "!!");
  fs::path damaged = pki_->Path("damaged.pem");
  WriteText(damaged, ReadText(pki_->Path("root.pem")) + second);
  EXPECT_EQ(X509_load_cert_file(file2, damaged.c_str(), X509_FILETYPE_PEM), 0);
  EXPECT_NE(ERR_peek_last_error(), 0u);
  ERR_clear_error();
  // Loading is not undone on failure: certificates stored before the bad block remain, and a
  // caller that wants all or nothing needs a fresh store.
  EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(store2.get())), 1u);
  // A file without certificates, a missing file and an unknown type fail clearly.
  WriteText(pki_->Path("empty.pem"), "nothing here\n");
  EXPECT_EQ(X509_load_cert_file(file2, pki_->Path("empty.pem").c_str(), X509_FILETYPE_PEM), 0);
  // The reason is a library number here: the load reports that the PEM layer beneath it failed.
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_LIB_PEM);
  EXPECT_EQ(X509_load_cert_file(file2, pki_->Path("missing.pem").c_str(), X509_FILETYPE_PEM), 0);
  EXPECT_EQ(X509_load_cert_file(file2, bundle.c_str(), 7), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), X509_R_BAD_X509_FILETYPE);
  EXPECT_EQ(X509_load_cert_crl_file(file2, pki_->Path("empty.pem").c_str(), X509_FILETYPE_PEM),
            0);
  ERR_clear_error();
}

TEST_F(StoreTest, SameSubjectCertificatesAndIssuerChoice) {
  // root_short (one day) and root share subject and key; later, only root is valid.
  UniqueStore store = StoreOf({"root_short", "root"});
  UniqueX509 leaf = LoadCert(pki_->Path("rleaf.pem"));
  UniqueCtx ctx(X509_STORE_CTX_new());
  ASSERT_TRUE(X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), nullptr));
  // By then root_short has expired while root has not, so the choice of issuer must depend on the
  // context's time.
  X509_STORE_CTX_set_time_posix(ctx.get(), 0, Now() + 10 * 86400);
  STACK_OF(X509) *certs =
      X509_STORE_CTX_get1_certs(ctx.get(), X509_get_issuer_name(leaf.get()));
  // The search by name returns both; validity plays no part in it.
  EXPECT_EQ(sk_X509_num(certs), 2u);
  sk_X509_pop_free(certs, X509_free);
  X509 *issuer = nullptr;
  ASSERT_EQ(X509_STORE_CTX_get1_issuer(&issuer, ctx.get(), leaf.get()), 1);
  UniqueX509 want = LoadCert(pki_->Path("root.pem"));
  // Compared by content, because |want| was loaded separately and is a different object from the
  // one in the store.
  EXPECT_EQ(X509_cmp(issuer, want.get()), 0);
  // The issuer came with a reference of its own.
  X509_free(issuer);
  // Verification picks the valid one too.
  EXPECT_EQ(X509_verify_cert(ctx.get()), 1) << X509_STORE_CTX_get_error(ctx.get());
}

TEST_F(StoreTest, ObjectsHoldReferences) {
  UniqueX509 root = LoadCert(pki_->Path("root.pem"));
  X509_OBJECT *obj = X509_OBJECT_new();
  EXPECT_EQ(X509_OBJECT_get_type(obj), X509_LU_NONE);
  EXPECT_EQ(X509_OBJECT_get0_X509(obj), nullptr);
  ASSERT_TRUE(X509_OBJECT_set1_X509(obj, root.get()));
  EXPECT_EQ(X509_OBJECT_get0_X509(obj), root.get());
  // Asking for the kind the object does not hold gives null instead of a wrongly typed pointer.
  EXPECT_EQ(X509_OBJECT_get0_X509_CRL(obj), nullptr);
  UniqueCrl crl = LoadCrl(pki_->Path("crl_a.crl"));
  // Setting a new content replaces the certificate. |root| still holds its own reference and can
  // be used further down.
  ASSERT_TRUE(X509_OBJECT_set1_X509_CRL(obj, crl.get()));
  EXPECT_EQ(X509_OBJECT_get_type(obj), X509_LU_CRL);
  // Empties the object without freeing it; it is back in the state of a new one and still needs
  // X509_OBJECT_free().
  X509_OBJECT_free_contents(obj);
  EXPECT_EQ(X509_OBJECT_get_type(obj), X509_LU_NONE);
  X509_OBJECT_free(obj);
  EXPECT_FALSE(X509_OBJECT_set1_X509(nullptr, root.get()));
  UniqueStore store(X509_STORE_new());
  EXPECT_FALSE(X509_STORE_add_cert(store.get(), nullptr));
  EXPECT_FALSE(X509_STORE_add_crl(store.get(), nullptr));
}


// X509_policy_check over chains of openssl-made certificates whose policy extensions are
// written out byte for byte where openssl's own syntax would refuse them.
class PolicyTest : public ::testing::Test {
 protected:
  // Shared by the policy tests; the chains differ in which of its certificates they name.
  static Pki *pki_;

  static void SetUpTestSuite() {
    pki_ = new Pki(kryptal_test::TempDir("policy"), "p256");
    Pki &p = *pki_;
    p.Key("root");
    p.Key("ca");
    p.Key("ee");
    p.Cert("root", "/CN=Policy Root", "", kCaExt, 1);
    const std::map<std::string, std::string> inters = {
        {"i_none", ""},
        {"i_p", "certificatePolicies = 1.2.3.1\n"},
        {"i_twice", "2.5.29.32 = DER:300E300506032A0301300506032A0301\n"},
        {"i_empty", "2.5.29.32 = DER:3000\n"},
        {"i_emptymap", "certificatePolicies = 1.2.3.1\n2.5.29.33 = DER:3000\n"},
        {"i_anymap",
         "certificatePolicies = 1.2.3.1\n2.5.29.33 = DER:300D300B0604551D200006032A0303\n"},
        {"i_huge", "certificatePolicies = 1.2.3.1\n2.5.29.36 = DER:300B80090100000000000000"
                   "00\n"},
        {"i_neg", "certificatePolicies = 1.2.3.1\n2.5.29.36 = DER:30038001FF\n"},
        {"i_noconstraint", "certificatePolicies = 1.2.3.1\n2.5.29.36 = DER:3000\n"},
        {"i_require0", "certificatePolicies = 1.2.3.1\npolicyConstraints = requireExplicitPolicy:0\n"},
        {"i_map", "certificatePolicies = 1.2.3.1, 1.2.3.2\npolicyMappings = 1.2.3.1:1.2.3.3\n"},
    };
    int serial = 10;
    // The map is walked in name order, so serials follow the names and not the order above.
    // Nothing relies on the value; serials under the root merely have to differ.
    for (const auto &[name, ext] : inters) {
      fs::copy_file(p.Path("ca.key"), p.Path(name + ".key"));
      p.Cert(name, "/CN=" + name, "root", std::string(kInterExt) + ext, serial++);
    }
    const std::vector<std::pair<std::string, std::string>> leaves = {
        {"l_none", "i_none"}, {"l_none_p", "i_p"}, {"l_none_huge", "i_huge"},
        {"l_none_req", "i_require0"}, {"l_r", "i_map"}};
    for (const auto &[name, issuer] : leaves) {
      fs::copy_file(p.Path("ee.key"), p.Path(name + ".key"));
      p.Cert(name, "/CN=" + name, issuer,
             name == "l_r" ? "certificatePolicies = 1.2.3.3\n" : "basicConstraints = CA:FALSE\n",
             serial++);
    }
    // ca_req requires an explicit policy two certificates on; below it a self-issued
    // intermediate (which does not count) or an ordinary one (which does), then a leaf.
    fs::copy_file(p.Path("ca.key"), p.Path("ca_req.key"));
    p.Cert("ca_req", "/CN=ca_req", "root",
           std::string(kInterExt) + "policyConstraints = requireExplicitPolicy:2\n", serial++);
    p.Key("si");
    // Its subject equals its issuer's, which is what makes it self-issued although it has a key of
    // its own.
    p.Cert("si", "/CN=ca_req", "ca_req", kInterExt, serial++);
    fs::copy_file(p.Path("si.key"), p.Path("si_other.key"));
    // Same key and issuer as "si" with a different subject, so whether it counts is the sole
    // difference between the two chains.
    p.Cert("si_other", "/CN=si_other", "ca_req", kInterExt, serial++);
    fs::copy_file(p.Path("ee.key"), p.Path("l_si.key"));
    p.Cert("l_si", "/CN=l_si", "si", "basicConstraints = CA:FALSE\n", serial++);
    fs::copy_file(p.Path("ee.key"), p.Path("l_si_other.key"));
    p.Cert("l_si_other", "/CN=l_si_other", "si_other", "basicConstraints = CA:FALSE\n",
           serial++);
    // These leaves assert a well-formed policy, so a failure can only come from the intermediate's
    // extension.
    for (const char *i : {"i_twice", "i_empty", "i_emptymap", "i_anymap", "i_neg",
                          "i_noconstraint"}) {
      std::string name = std::string("l_") + i;
      fs::copy_file(p.Path("ee.key"), p.Path(name + ".key"));
      p.Cert(name, "/CN=" + name, i, "certificatePolicies = 1.2.3.1\n", serial++);
    }
  }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }

  // Runs the check on leaf, intermediate and root; |culprit| gets the name of the certificate
  // reported, or "".
  static int Check(const std::string &leaf, const std::string &inter, unsigned long flags,
                   const std::vector<std::string> &user, std::string *culprit) {
    // Leaf first and trust anchor last, the order X509_policy_check() expects.
    return CheckChain({leaf, inter, "root"}, flags, user, culprit);
  }

  static int CheckChain(const std::vector<std::string> &certs, unsigned long flags,
                        const std::vector<std::string> &user, std::string *culprit) {
    STACK_OF(X509) *chain = sk_X509_new_null();
    std::vector<std::string> names;
    for (const auto &n : certs) {
      // Empty names are skipped, so a case with neither leaf nor intermediate checks the root
      // alone. |names| grows in step with the stack, which keeps the indexes below equal.
      if (!n.empty()) {
        sk_X509_push(chain, LoadCert(pki_->Path(n + ".pem")).release());
        names.push_back(n);
      }
    }
    // Stays null when the user names no policy, which means that any policy is acceptable.
    STACK_OF(ASN1_OBJECT) *policies = nullptr;
    if (!user.empty()) {
      policies = sk_ASN1_OBJECT_new_null();
      for (const auto &u : user) {
        sk_ASN1_OBJECT_push(policies, OBJ_txt2obj(u.c_str(), 1));
      }
    }
    // A marker that is neither null nor a certificate. If the check left it untouched, the result
    // would be "?" instead of passing for "no culprit".
    X509 *current = reinterpret_cast<X509 *>(1);
    int ret = X509_policy_check(chain, policies, flags, &current);
    culprit->clear();
    for (size_t i = 0; i < sk_X509_num(chain); i++) {
      if (sk_X509_value(chain, i) == current) {
        *culprit = names[i];
      }
    }
    // Catches a pointer that is not null and not in the chain.
    if (current != nullptr && culprit->empty()) {
      *culprit = "?";
    }
    sk_ASN1_OBJECT_pop_free(policies, ASN1_OBJECT_free);
    sk_X509_pop_free(chain, X509_free);
    // Failing cases may queue errors; they must not reach the next case.
    ERR_clear_error();
    return ret;
  }
};

Pki *PolicyTest::pki_ = nullptr;

TEST_F(PolicyTest, Verdicts) {
  struct Case {
    const char *leaf, *inter;
    unsigned long flags;
    std::vector<std::string> user;
    int want;
    const char *culprit;
  };
  const std::vector<Case> cases = {
      // The trust anchor alone, or nothing, has nothing to check.
      {"", "", 0x100, {}, 0, ""},
      // No policy extensions: fine unless an explicit policy is required from the start.
      {"l_none", "i_none", 0, {}, 0, ""},
      {"l_none", "i_none", 0x100, {}, 43, ""},
      {"l_none_p", "i_p", 0x100, {}, 43, ""},
      // Malformed extensions blame their certificate.
      {"l_i_twice", "i_twice", 0, {}, 42, "i_twice"},
      {"l_i_empty", "i_empty", 0, {}, 42, "i_empty"},
      {"l_i_emptymap", "i_emptymap", 0, {}, 42, "i_emptymap"},
      {"l_i_anymap", "i_anymap", 0, {}, 42, "i_anymap"},
      {"l_i_neg", "i_neg", 0, {}, 42, "i_neg"},
      {"l_i_noconstraint", "i_noconstraint", 0, {}, 42, "i_noconstraint"},
      // A skip count beyond 64 bits leaves the counter alone; 0 requires a policy at once.
      {"l_none_huge", "i_huge", 0, {}, 0, ""},
      {"l_none_req", "i_require0", 0, {}, 43, ""},
      // P mapped to R, leaf asserting R: R descends from P, not from Q.
      {"l_r", "i_map", 0x100, {"1.2.3.1"}, 0, ""},
      {"l_r", "i_map", 0x100, {"1.2.3.2"}, 43, ""},
      {"l_r", "i_map", 0x100, {}, 0, ""},
      {"l_r", "i_map", 0x100 | 0x400, {"1.2.3.1"}, 43, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.leaf) + " under " + c.inter);
    std::string culprit;
    EXPECT_EQ(Check(c.leaf, c.inter, c.flags, c.user, &culprit), c.want);
    // Only a malformed extension names a certificate. A missing policy is a property of the whole
    // chain, so it reports none.
    EXPECT_EQ(culprit, c.culprit);
  }
}

TEST_F(PolicyTest, SelfIssuedIntermediatesDoNotCount) {
  std::string culprit;
  // ca_req starts the countdown at 2. The self-issued "si" leaves it there and the leaf lowers it
  // to 1, so no policy is required yet.
  EXPECT_EQ(CheckChain({"l_si", "si", "ca_req", "root"}, 0, {}, &culprit), 0);
  // Here si_other lowers the counter to 1 and the leaf to 0. A policy is then required, and since
  // no certificate below the root has one the check fails.
  EXPECT_EQ(CheckChain({"l_si_other", "si_other", "ca_req", "root"}, 0, {}, &culprit), 43);
}

TEST(VerifyParamTest, FlagsInheritanceAndPresets) {
  UniqueParam p(X509_VERIFY_PARAM_new());
  // -1 means "not set", which lets inheritance fill in a depth later.
  EXPECT_EQ(X509_VERIFY_PARAM_get_depth(p.get()), -1);
  X509_VERIFY_PARAM_set_flags(p.get(), X509_V_FLAG_EXPLICIT_POLICY);
  // Asking for an explicit policy switches policy checking on as well: 0x100 brings 0x80 with it.
  // Clearing 0x80 afterwards does not take 0x100 away.
  EXPECT_EQ(X509_VERIFY_PARAM_get_flags(p.get()), 0x180u);
  X509_VERIFY_PARAM_clear_flags(p.get(), 0x80);
  EXPECT_EQ(X509_VERIFY_PARAM_get_flags(p.get()), 0x100u);

  const X509_VERIFY_PARAM *def = X509_VERIFY_PARAM_lookup("default");
  ASSERT_NE(def, nullptr);
  UniqueParam five(X509_VERIFY_PARAM_new());
  X509_VERIFY_PARAM_set_depth(five.get(), 5);
  // Inheriting fills only what the target has not set, so the depth of 5 survives. Flags are
  // combined instead, so the preset's trusted-first flag arrives all the same.
  ASSERT_TRUE(X509_VERIFY_PARAM_inherit(five.get(), def));
  EXPECT_EQ(X509_VERIFY_PARAM_get_depth(five.get()), 5);
  EXPECT_TRUE(X509_VERIFY_PARAM_get_flags(five.get()) & X509_V_FLAG_TRUSTED_FIRST);
  UniqueParam unset(X509_VERIFY_PARAM_new());
  ASSERT_TRUE(X509_VERIFY_PARAM_inherit(unset.get(), def));
  EXPECT_EQ(X509_VERIFY_PARAM_get_depth(unset.get()), 100);
  EXPECT_TRUE(X509_VERIFY_PARAM_get_flags(unset.get()) & X509_V_FLAG_TRUSTED_FIRST);
  // set1 prefers the source.
  ASSERT_TRUE(X509_VERIFY_PARAM_set1(five.get(), unset.get()));
  // |unset| got its depth of 100 from the preset, and that value now replaces the 5.
  EXPECT_EQ(X509_VERIFY_PARAM_get_depth(five.get()), 100);

  // Compared by address: two names for one preset.
  EXPECT_EQ(X509_VERIFY_PARAM_lookup("pkcs7"), X509_VERIFY_PARAM_lookup("smime_sign"));
  EXPECT_NE(X509_VERIFY_PARAM_lookup("ssl_server"), nullptr);
  EXPECT_NE(X509_VERIFY_PARAM_lookup("ssl_client"), nullptr);
  EXPECT_EQ(X509_VERIFY_PARAM_lookup("nonesuch"), nullptr);

  // Unknown purposes and trust values are refused with 0, and the gap at 6 shows that trust values
  // are not simply checked against an upper bound.
  EXPECT_EQ(X509_VERIFY_PARAM_set_purpose(p.get(), 10), 0);
  EXPECT_EQ(X509_VERIFY_PARAM_set_trust(p.get(), 6), 0);
  EXPECT_EQ(X509_VERIFY_PARAM_set_trust(p.get(), 8), 1);
  ERR_clear_error();
  EXPECT_EQ(X509_VERIFY_PARAM_enable_ec_key_explicit_params(nullptr), 0);
  EXPECT_EQ(ERR_GET_LIB(ERR_peek_last_error()), 14);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), 67);
  ERR_clear_error();
}

TEST_F(StoreTest, TimeTravelsWithItsFlag) {
  // The store's time reaches its contexts: ten days on, the one-day root has expired.
  UniqueStore store = StoreOf({"root_short"});
  UniqueX509 root = LoadCert(pki_->Path("root_short.pem"));
  const int64_t later = Now() + 10 * 86400;
  X509_VERIFY_PARAM_set_time_posix(X509_STORE_get0_param(store.get()), later);
  UniqueCtx ctx(X509_STORE_CTX_new());
  ASSERT_TRUE(X509_STORE_CTX_init(ctx.get(), store.get(), root.get(), nullptr));
  EXPECT_EQ(X509_verify_cert(ctx.get()), 0);
  EXPECT_EQ(X509_STORE_CTX_get_error(ctx.get()), X509_V_ERR_CERT_HAS_EXPIRED);
  // Parameters with a time of their own keep it when inheriting another time.
  UniqueParam own(X509_VERIFY_PARAM_new());
  X509_VERIFY_PARAM_set_time_posix(own.get(), Now());
  // The store's time is the later one. Were it taken over, the verification below would find the
  // root expired.
  ASSERT_TRUE(X509_VERIFY_PARAM_inherit(own.get(), X509_STORE_get0_param(store.get())));
  ASSERT_TRUE(X509_STORE_CTX_init(ctx.get(), store.get(), root.get(), nullptr));
  // The context takes ownership, hence release(). It replaces the parameters that init had just
  // copied from the store, including their time.
  X509_STORE_CTX_set0_param(ctx.get(), own.release());
  EXPECT_EQ(X509_verify_cert(ctx.get()), 1) << X509_STORE_CTX_get_error(ctx.get());

  // Equality counts as earlier.
  ASN1_TIME *t = ASN1_TIME_set_posix(nullptr, 1500);
  // Positive means that |t| is later than the given second. There is no 0 for equality, so a zero
  // result can be kept for failure.
  EXPECT_EQ(X509_cmp_time_posix(t, 1000), 1);
  EXPECT_EQ(X509_cmp_time_posix(t, 1500), -1);
  EXPECT_EQ(X509_cmp_time_posix(t, 2000), -1);
  ASN1_TIME_free(t);
}

TEST_F(StoreTest, IdentitySettersPoison) {
  UniqueStore store = StoreOf({"root"});
  int error = 0;
  struct Case {
    const char *name;
    std::function<int(X509_VERIFY_PARAM *)> set;
    int set_result;
    int verify_error;  // 0: verifies
  };
  // A setter that refuses a host, address bytes or email must not leave the check switched off,
  // since a caller who ignores the result would then accept any name. Such parameters fail every
  // verification instead. Unparsable IP text is the exception in this table: the call fails, yet
  // verification goes through.
  const std::vector<Case> cases = {
      {"host with NUL", [](X509_VERIFY_PARAM *p) {
         // The length is passed explicitly so that the bytes after the NUL are seen; measured as a
         // C string it would be the valid name "ab".
         return X509_VERIFY_PARAM_set1_host(p, "ab\0cd", 5);
       }, 0, X509_V_ERR_INVALID_CALL},
      {"5-byte IP", [](X509_VERIFY_PARAM *p) {
         static const unsigned char ip[5] = {10, 0, 0, 1, 0};
         return X509_VERIFY_PARAM_set1_ip(p, ip, 5);
       }, 0, X509_V_ERR_INVALID_CALL},
      {"email with NUL", [](X509_VERIFY_PARAM *p) {
         return X509_VERIFY_PARAM_set1_email(p, "a\0@b", 4);
       }, 0, X509_V_ERR_INVALID_CALL},
      {"junk IP text", [](X509_VERIFY_PARAM *p) {
         return X509_VERIFY_PARAM_set1_ip_asc(p, "not an address");
       }, 0, 0},
      {"null host clears", [](X509_VERIFY_PARAM *p) {
         // A length of 0 means that the name is measured as a C string. This first name does not
         // match the leaf, so the case passes only if the second call really removes it.
         X509_VERIFY_PARAM_set1_host(p, "wrong.example", 0);
         return X509_VERIFY_PARAM_set1_host(p, nullptr, 0);
       }, 1, 0},
      {"host prefix by length", [](X509_VERIFY_PARAM *p) {
         // Three bytes of "host.ok.example" is "hos", which the leaf does not match.
         return X509_VERIFY_PARAM_add1_host(p, "host.ok.example", 3);
       }, 1, X509_V_ERR_HOSTNAME_MISMATCH},
      {"any of several hosts", [](X509_VERIFY_PARAM *p) {
         return X509_VERIFY_PARAM_add1_host(p, "x.example", 0) &&
                X509_VERIFY_PARAM_add1_host(p, "host.ok.example", 0);
       }, 1, 0},
      {"IP text", [](X509_VERIFY_PARAM *p) {
         return X509_VERIFY_PARAM_set1_ip_asc(p, "10.0.0.1");
       }, 1, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Neither 0 nor 1, so a setter that never ran is noticed.
    int set_result = -1;
    int ret = Verify(store.get(), "rleaf", {}, &error, [&](X509_STORE_CTX *ctx) {
      set_result = c.set(X509_STORE_CTX_get0_param(ctx));
    });
    EXPECT_EQ(set_result, c.set_result);
    EXPECT_EQ(ret, c.verify_error == 0 ? 1 : 0);
    EXPECT_EQ(error, c.verify_error);
  }
  // Poisoned store parameters poison every context made on the store.
  static const unsigned char ip[5] = {1, 2, 3, 4, 5};
  // Kept to the end, because the shared store stays unusable from here on and the table above
  // needs it working.
  EXPECT_EQ(X509_VERIFY_PARAM_set1_ip(X509_STORE_get0_param(store.get()), ip, 5), 0);
  EXPECT_EQ(Verify(store.get(), "rleaf", {}, &error), 0);
  EXPECT_EQ(error, X509_V_ERR_INVALID_CALL);
}

// What AnswerCallback returns for a problem. It is a global because the callback receives no user
// data.
int g_answer = 0;
int AnswerCallback(int ok, X509_STORE_CTX *) { return ok ? 1 : g_answer; }

// Agrees only if exactly one OID is handed over, so it also checks that the certificate's single
// unknown critical extension is passed on.
int AcceptCritOids(X509_STORE_CTX *, X509 *, STACK_OF(ASN1_OBJECT) *oids) {
  return sk_ASN1_OBJECT_num(oids) == 1;
}

TEST_F(StoreTest, ContextMisuseAndCallbacks) {
  UniqueStore store = StoreOf({"root"});
  UniqueX509 leaf = LoadCert(pki_->Path("rleaf.pem"));
  {
    // A context verifies once.
    UniqueCtx ctx(X509_STORE_CTX_new());
    ASSERT_TRUE(X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), nullptr));
    X509_STORE_CTX_set_time_posix(ctx.get(), 0, Now());
    EXPECT_EQ(X509_verify_cert(ctx.get()), 1);
    EXPECT_EQ(sk_X509_num(X509_STORE_CTX_get0_chain(ctx.get())), 2u);
    // Unlike the borrowed chain above, this one is the caller's and is freed with its
    // certificates.
    STACK_OF(X509) *chain = X509_STORE_CTX_get1_chain(ctx.get());
    EXPECT_EQ(sk_X509_num(chain), 2u);
    sk_X509_pop_free(chain, X509_free);
    // -1 separates misuse from a rejected chain, which gives 0. The first success must not be
    // returned again.
    EXPECT_EQ(X509_verify_cert(ctx.get()), -1);
    EXPECT_EQ(X509_STORE_CTX_get_error(ctx.get()), X509_V_ERR_INVALID_CALL);
    ERR_clear_error();
  }
  // Both flags are refused outright, even though the chain would verify without them.
  for (unsigned long flag : {0x1000ul, 0x2000ul}) {
    UniqueCtx ctx(X509_STORE_CTX_new());
    ASSERT_TRUE(X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), nullptr));
    X509_STORE_CTX_set_flags(ctx.get(), flag);
    EXPECT_EQ(X509_verify_cert(ctx.get()), -1);
    EXPECT_EQ(X509_STORE_CTX_get_error(ctx.get()), X509_V_ERR_INVALID_CALL);
    ERR_clear_error();
  }
  {
    UniqueCtx ctx(X509_STORE_CTX_new());
    // A missing leaf passes init and is reported by the verification, while a missing store
    // already fails init.
    ASSERT_TRUE(X509_STORE_CTX_init(ctx.get(), store.get(), nullptr, nullptr));
    EXPECT_EQ(X509_verify_cert(ctx.get()), -1);
    EXPECT_EQ(X509_STORE_CTX_get_error(ctx.get()), X509_V_ERR_INVALID_CALL);
    ERR_clear_error();
    EXPECT_EQ(X509_STORE_CTX_init(ctx.get(), nullptr, leaf.get(), nullptr), 0);
    ERR_clear_error();
  }
  int error = 0;
  // A callback answering 2 stops the verification with the problem kept; nothing aborts.
  g_answer = 2;
  // Only the root is stored and "inter" is not offered, so the leaf has no issuer to be found.
  EXPECT_EQ(Verify(store.get(), "leaf", {}, &error,
                   [](X509_STORE_CTX *ctx) { X509_STORE_CTX_set_verify_cb(ctx, AnswerCallback); }),
            0);
  EXPECT_EQ(error, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
  ERR_clear_error();
  // A callback answering 1 accepts every problem: the result is 1 and the last accepted code
  // stays (the lone leaf cannot have its signature checked).
  g_answer = 1;
  EXPECT_EQ(Verify(store.get(), "leaf", {}, &error,
                   [](X509_STORE_CTX *ctx) { X509_STORE_CTX_set_verify_cb(ctx, AnswerCallback); }),
            1);
  EXPECT_EQ(error, X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE);

  // Custom critical OIDs need a verify_crit_oids callback that accepts them.
  ASN1_OBJECT *oid = OBJ_txt2obj("1.2.3.4.5.6", 1);
  EXPECT_EQ(Verify(store.get(), "crit", {}, &error), 0);
  EXPECT_EQ(error, X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION);
  // Registering the OID is not enough: without a callback that vouches for it, the extension
  // remains unhandled.
  EXPECT_EQ(Verify(store.get(), "crit", {}, &error,
                   [&](X509_STORE_CTX *ctx) { X509_STORE_CTX_add_custom_crit_oid(ctx, oid); }),
            0);
  EXPECT_EQ(error, X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION);
  EXPECT_EQ(Verify(store.get(), "crit", {}, &error,
                   [&](X509_STORE_CTX *ctx) {
                     X509_STORE_CTX_add_custom_crit_oid(ctx, oid);
                     X509_STORE_CTX_set_verify_crit_oids(ctx, AcceptCritOids);
                   }),
            1);
  // The contexts did not take the object over, so the test frees it, after the last verification
  // that uses it.
  ASN1_OBJECT_free(oid);
  EXPECT_EQ(X509_STORE_CTX_add_custom_crit_oid(nullptr, nullptr), 0);
  ERR_clear_error();

  // A critical CRL distribution point is unhandled unless CRLs are checked for the leaf.
  EXPECT_EQ(Verify(store.get(), "crldp", {}, &error), 0);
  EXPECT_EQ(error, X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION);
  // crl_a has no entries, so the CRL check itself passes and the difference from the run before is
  // the treatment of the extension.
  UniqueCrl crl = LoadCrl(pki_->Path("crl_a.crl"));
  ASSERT_TRUE(X509_STORE_add_crl(store.get(), crl.get()));
  EXPECT_EQ(Verify(store.get(), "crldp", {}, &error,
                   [](X509_STORE_CTX *ctx) { X509_STORE_CTX_set_flags(ctx, X509_V_FLAG_CRL_CHECK); }),
            1)
      << error;

  // An intermediate with explicit EC parameters is refused unless allowed; alone it is not
  // checked.
  EXPECT_EQ(Verify(store.get(), "eleaf", {"explicit"}, &error), 0);
  EXPECT_EQ(error, X509_V_ERR_EC_KEY_EXPLICIT_PARAMS);
  // The permission is set on the context's parameters, so it covers this one verification and not
  // the store.
  EXPECT_EQ(Verify(store.get(), "eleaf", {"explicit"}, &error,
                   [](X509_STORE_CTX *ctx) {
                     X509_VERIFY_PARAM_enable_ec_key_explicit_params(
                         X509_STORE_CTX_get0_param(ctx));
                   }),
            1)
      << error;
  UniqueStore explicit_store = StoreOf({"explicit"});
  EXPECT_EQ(Verify(explicit_store.get(), "explicit", {}, &error,
                   [](X509_STORE_CTX *ctx) {
                     // The stored certificate is not self-signed, so it can end a chain only when
                     // partial chains are allowed.
                     X509_STORE_CTX_set_flags(ctx, X509_V_FLAG_PARTIAL_CHAIN);
                   }),
            1)
      << error;
}

TEST_F(StoreTest, ConcurrentVerifyOnOneStore) {
  // Eight threads verify through one store whose issuers and CRLs come from a directory.
  fs::path dir = pki_->Path("threads");
  fs::create_directories(dir);
  // The files get their hash names directly, so no rehash is needed. Nothing is loaded in advance:
  // the first threads to need an issuer read it while others are searching the same store.
  fs::copy_file(pki_->Path("root.pem"), dir / (Hash("root", false) + ".0"),
                fs::copy_options::overwrite_existing);
  fs::copy_file(pki_->Path("inter.pem"), dir / (Hash("inter", false) + ".0"),
                fs::copy_options::overwrite_existing);
  fs::copy_file(pki_->Path("crl_b.crl"), dir / (Hash("root", false) + ".r0"),
                fs::copy_options::overwrite_existing);
  UniqueStore store(X509_STORE_new());
  ASSERT_EQ(X509_STORE_load_locations(store.get(), nullptr, dir.c_str()), 1);
  // Atomic because all threads add to them.
  std::atomic<int> good{0}, revoked{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    // |t| is captured by value since the loop changes it while the threads run. The captures by
    // reference stay valid because all threads are joined before the function ends.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; i++) {
        int error = 0;
        // Neighbouring threads start on different kinds of verification, so both run at the same
        // time. Ten rounds give each thread five of either kind.
        if ((i + t) % 2 == 0) {
          if (Verify(store.get(), "leaf", {}, &error) == 1) {
            good++;
          }
        } else if (Verify(store.get(), "rleaf", {}, &error, [](X509_STORE_CTX *ctx) {
                     // CRLs are consulted in this branch alone; crl_b from the directory revokes
                     // rleaf's serial 0x11. The error code is checked too, so that a failure for
                     // another reason is not counted.
                     X509_STORE_CTX_set_flags(ctx, X509_V_FLAG_CRL_CHECK);
                   }) == 0 &&
                   error == X509_V_ERR_CERT_REVOKED) {
          revoked++;
        }
      }
    });
  }
  for (auto &th : threads) {
    th.join();
  }
  // Eight threads with five verifications of each kind make 40. A lower count means that some
  // thread got another verdict.
  EXPECT_EQ(good.load(), 40);
  EXPECT_EQ(revoked.load(), 40);
}

}  // namespace
