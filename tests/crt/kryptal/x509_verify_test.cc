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

std::string Run(const std::string &cmd) {
  int status = 0;
  std::string out = kryptal_test::RunCommand(cmd + " 2>&1", &status);
  return out;
}

void RunOk(const std::string &cmd) {
  int status = 0;
  std::string out = kryptal_test::RunCommand(cmd + " 2>&1", &status);
  ASSERT_EQ(status, 0) << cmd << "\n" << out;
}

void WriteText(const fs::path &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string ReadText(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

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

int64_t Posix(const ASN1_TIME *t) {
  int64_t out = 0;
  EXPECT_TRUE(ASN1_TIME_to_posix(t, &out));
  return out;
}

// A small PKI made by the openssl command: keys, certificates with chosen extensions and CRLs.
class Pki {
 public:
  Pki(const fs::path &dir, const std::string &alg) : dir_(dir), alg_(alg) {}

  fs::path Path(const std::string &name) const { return dir_ / name; }

  void Key(const std::string &name, const std::string &how = "") {
    std::string spec = how.empty() ? alg_ : how;
    if (spec == "rsa") {
      RunOk("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " +
            Path(name + ".key").string());
    } else if (spec == "p256") {
      RunOk("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " +
            Path(name + ".key").string());
    } else if (spec == "p256-explicit") {
      RunOk("openssl ecparam -name prime256v1 -param_enc explicit -genkey -noout -out " +
            Path(name + ".key").string());
    }
  }

  // Issues |name| (key |name|.key) for |subject| signed by |issuer| ("" for self-signed),
  // with the extension lines |ext|.
  void Cert(const std::string &name, const std::string &subject, const std::string &issuer,
            const std::string &ext, int serial, int days = 3650) {
    WriteText(Path(name + ".ext"), "[v3]\n" + ext + "\n");
    RunOk("openssl req -new -key " + Path(name + ".key").string() + " -subj '" + subject +
          "' -out " + Path(name + ".csr").string());
    std::string sign = issuer.empty()
                           ? " -signkey " + Path(name + ".key").string()
                           : " -CA " + Path(issuer + ".pem").string() + " -CAkey " +
                                 Path(issuer + ".key").string();
    RunOk("openssl x509 -req -sha256 -in " + Path(name + ".csr").string() + sign +
          " -set_serial " + std::to_string(serial) + " -days " + std::to_string(days) +
          " -extfile " + Path(name + ".ext").string() + " -extensions v3 -out " +
          Path(name + ".pem").string());
  }

  // A CRL of |issuer| revoking the serials |revoked|, with the extension lines |ext|.
  void Crl(const std::string &name, const std::string &issuer, const std::vector<int> &revoked,
           const std::string &ext, int hours = 24 * 30) {
    fs::path db = Path(name + ".db");
    std::string index;
    for (int serial : revoked) {
      char hex[32];
      snprintf(hex, sizeof(hex), "%04X", serial);
      index += std::string("R\t391231000000Z\t240101000000Z\t") + hex + "\tunknown\t/CN=x\n";
    }
    WriteText(db, index);
    WriteText(Path(name + ".crlnum"), "01\n");
    WriteText(Path(name + ".cnf"),
              "[ca]\ndefault_ca = d\n[d]\ndatabase = " + db.string() +
                  "\ncrlnumber = " + Path(name + ".crlnum").string() +
                  "\ndefault_md = sha256\n[crlext]\nauthorityKeyIdentifier = keyid:always\n" +
                  ext + "\n");
    RunOk("openssl ca -batch -gencrl -config " + Path(name + ".cnf").string() + " -keyfile " +
          Path(issuer + ".key").string() + " -cert " + Path(issuer + ".pem").string() +
          " -crlhours " + std::to_string(hours) + " -crlexts crlext -out " +
          Path(name + ".crl").string());
  }

  const fs::path &dir() const { return dir_; }

 private:
  fs::path dir_;
  std::string alg_;
};

const char kCaExt[] =
    "basicConstraints = critical, CA:TRUE\nkeyUsage = critical, keyCertSign, cRLSign\n"
    "subjectKeyIdentifier = hash\n";
const char kInterExt[] =
    "basicConstraints = critical, CA:TRUE\nkeyUsage = critical, keyCertSign, cRLSign\n"
    "subjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid\n";
const char kLeafExt[] =
    "basicConstraints = CA:FALSE\nkeyUsage = critical, digitalSignature, keyEncipherment\n"
    "extendedKeyUsage = serverAuth\nsubjectKeyIdentifier = hash\n"
    "authorityKeyIdentifier = keyid\n"
    "subjectAltName = DNS:host.ok.example, email:user@ok.example, IP:10.0.0.1\n";

// What one verification asks for, run by us and by `openssl verify`.
struct Request {
  std::vector<std::string> trusted;    // certificate names added to the store
  std::vector<std::string> untrusted;  // certificate names offered with the leaf
  std::vector<std::string> crls;       // CRL names added to the store
  std::string leaf;
  int64_t attime = 0;
  std::string openssl_opts;  // the same checks in the openssl command's words
  unsigned long flags = 0;
  int purpose = 0;
  std::string host, email, ip;
  std::vector<std::string> policies;
};

struct Verdict {
  int code;
  int depth;
  bool operator==(const Verdict &o) const { return code == o.code && depth == o.depth; }
};

std::ostream &operator<<(std::ostream &os, const Verdict &v) {
  return os << "(error " << v.code << " at depth " << v.depth << ")";
}

std::string Concat(const Pki &pki, const std::vector<std::string> &names, const std::string &ext,
                   const std::string &out) {
  std::string text;
  for (const auto &n : names) {
    text += ReadText(pki.Path(n + ext));
  }
  WriteText(pki.Path(out), text);
  return pki.Path(out).string();
}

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
  std::string out = Run(cmd);
  std::smatch m;
  static const std::regex kError("error (\\d+) at (\\d+) depth lookup");
  if (std::regex_search(out, m, kError)) {
    int code = std::stoi(m[1]);
    // This openssl numbers "invalid CA certificate" 79; the library's code for it is 24.
    if (code == 79 && out.find("invalid CA certificate") != std::string::npos) {
      code = X509_V_ERR_INVALID_CA;
    }
    return {code, std::stoi(m[2])};
  }
  EXPECT_NE(out.find(": OK"), std::string::npos) << cmd << "\n" << out;
  return {0, 0};
}

// The first problem reported through the callback stops the verification, as openssl's does
// for the problems used here.
Verdict Ours(const Pki &pki, const Request &s, X509_STORE_CTX_verify_cb cb = nullptr) {
  UniqueStore store(X509_STORE_new());
  for (const auto &n : s.trusted) {
    UniqueX509 x = LoadCert(pki.Path(n + ".pem"));
    EXPECT_TRUE(x && X509_STORE_add_cert(store.get(), x.get())) << n;
  }
  for (const auto &n : s.crls) {
    UniqueCrl c = LoadCrl(pki.Path(n + ".crl"));
    EXPECT_TRUE(c && X509_STORE_add_crl(store.get(), c.get())) << n;
  }
  STACK_OF(X509) *untrusted = sk_X509_new_null();
  for (const auto &n : s.untrusted) {
    sk_X509_push(untrusted, LoadCert(pki.Path(n + ".pem")).release());
  }
  UniqueX509 leaf = LoadCert(pki.Path(s.leaf + ".pem"));
  UniqueCtx ctx(X509_STORE_CTX_new());
  EXPECT_TRUE(X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), untrusted));
  X509_VERIFY_PARAM *param = X509_STORE_CTX_get0_param(ctx.get());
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
    X509_VERIFY_PARAM_add0_policy(param, OBJ_txt2obj(p.c_str(), 1));
  }
  if (cb != nullptr) {
    X509_STORE_CTX_set_verify_cb(ctx.get(), cb);
  }
  int ret = X509_verify_cert(ctx.get());
  Verdict v{X509_STORE_CTX_get_error(ctx.get()), X509_STORE_CTX_get_error_depth(ctx.get())};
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
  static std::map<std::string, std::unique_ptr<Pki>> *pkis_;

  static void SetUpTestSuite() { pkis_ = new std::map<std::string, std::unique_ptr<Pki>>; }
  static void TearDownTestSuite() {
    for (auto &[alg, pki] : *pkis_) {
      fs::remove_all(pki->dir());
    }
    delete pkis_;
    pkis_ = nullptr;
  }

  Pki &pki() {
    auto &slot = (*pkis_)[GetParam()];
    if (!slot) {
      slot = std::make_unique<Pki>(kryptal_test::TempDir("verify_" + GetParam()), GetParam());
      Build(*slot);
    }
    return *slot;
  }

  static void Build(Pki &p) {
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
    p.Cert("short", "/CN=short", "root", kLeafExt, 0x2003, 30);
    p.Cert("rleaf2", "/CN=rleaf2", "root", kLeafExt, 0x2002);
    // Variants of the intermediate and the leaf.
    fs::copy_file(p.Path("inter.key"), p.Path("inter_noca.key"));
    p.Cert("inter_noca", "/CN=Test Inter", "root",
           "basicConstraints = CA:FALSE\nkeyUsage = critical, keyCertSign, cRLSign\n"
           "subjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid\n",
           4);
    // root -> inter_pl0 (path length 0) -> inter2 -> leaf2.
    fs::copy_file(p.Path("inter.key"), p.Path("inter_pl0.key"));
    p.Cert("inter_pl0", "/CN=Test Inter", "root",
           "basicConstraints = critical, CA:TRUE, pathlen:0\n"
           "keyUsage = critical, keyCertSign, cRLSign\nsubjectKeyIdentifier = hash\n"
           "authorityKeyIdentifier = keyid\n",
           5);
    fs::copy_file(p.Path("other.key"), p.Path("inter2.key"));
    p.Cert("inter2", "/CN=Test Inter 2", "inter_pl0", kInterExt, 9);
    fs::copy_file(p.Path("leaf.key"), p.Path("leaf2.key"));
    p.Cert("leaf2", "/CN=leaf2", "inter2", kLeafExt, 0x1005);
    fs::copy_file(p.Path("leaf.key"), p.Path("leaf_client.key"));
    p.Cert("leaf_client", "/CN=leaf", "inter",
           "basicConstraints = CA:FALSE\nextendedKeyUsage = clientAuth\n"
           "authorityKeyIdentifier = keyid\n",
           0x1002);
    fs::copy_file(p.Path("leaf.key"), p.Path("leaf_crit.key"));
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
    p.Cert("nleaf", "/CN=nleaf", "noncrl", kLeafExt, 0x3001);
    // Name constraints.
    p.Cert("nc", "/CN=NC Root", "",
           std::string(kCaExt) +
               "nameConstraints = critical, permitted;DNS:ok.example, excluded;DNS:no.ok.example\n",
           7);
    fs::copy_file(p.Path("leaf.key"), p.Path("nc_out.key"));
    p.Cert("nc_out", "/CN=nc out", "nc", "subjectAltName = DNS:a.other.example\n", 0x4001);
    fs::copy_file(p.Path("leaf.key"), p.Path("nc_excl.key"));
    p.Cert("nc_excl", "/CN=nc excl", "nc", "subjectAltName = DNS:x.no.ok.example\n", 0x4002);
    // Policies: the intermediate asserts 1.2.3.1, the leaf 1.2.3.9 only.
    p.Cert("pol", "/CN=Pol Inter", "root",
           std::string(kInterExt) + "certificatePolicies = 1.2.3.1\n", 8);
    fs::copy_file(p.Path("leaf.key"), p.Path("pol_leaf.key"));
    p.Cert("pol_leaf", "/CN=pol leaf", "pol", "certificatePolicies = 1.2.3.9\n", 0x5001);
    fs::copy_file(p.Path("leaf.key"), p.Path("pol_leaf_ok.key"));
    p.Cert("pol_leaf_ok", "/CN=pol leaf ok", "pol", "certificatePolicies = 1.2.3.1\n", 0x5002);
    // CRLs.
    p.Crl("crl_revoked", "root", {0x2001}, "");
    p.Crl("crl_clean", "root", {}, "");
    p.Crl("crl_nosign", "noncrl", {}, "");
    p.Crl("crl_onlyca", "root", {},
          "issuingDistributionPoint = critical, @idp\n[idp]\nfullname = URI:http://crl.example/"
          "r.crl\nonlyCA = TRUE\n");
    p.Crl("crl_indirect", "root", {},
          "issuingDistributionPoint = critical, @idp\n[idp]\nfullname = URI:http://crl.example/"
          "r.crl\nindirectCRL = TRUE\n");
  }

  int64_t NotBefore(const std::string &name) {
    return Posix(X509_get_notBefore(LoadCert(pki().Path(name + ".pem")).get()));
  }
  int64_t NotAfter(const std::string &name) {
    return Posix(X509_get_notAfter(LoadCert(pki().Path(name + ".pem")).get()));
  }
  int64_t Now() { return NotBefore("leaf") + 3600; }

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
    SCOPED_TRACE(c.name);
    Expect(c.setup, c.want);
  }
}

TEST_P(VerifyTest, ValidityBoundaries) {
  // notAfter itself is already expired; notBefore itself is valid.
  Request s{{"root"}, {}, {}, "short"};
  s.attime = NotAfter("short");
  Expect(s, {10, 0});
  s.attime = NotBefore("short");
  Expect(s, {0, 0});
  // A CRL whose nextUpdate is the verification time has expired.
  UniqueCrl crl = LoadCrl(pki().Path("crl_clean.crl"));
  Request c{{"root"}, {}, {"crl_clean"}, "rleaf", 0, "-crl_check", X509_V_FLAG_CRL_CHECK};
  c.attime = Posix(X509_CRL_get0_nextUpdate(crl.get()));
  Expect(c, {12, 0});
}

std::vector<std::pair<int, int>> *g_callback_log;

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
  EXPECT_EQ(log, (std::vector<std::pair<int, int>>{{1, 1}, {1, 0}}));
  g_callback_log = nullptr;
}

TEST_P(VerifyTest, DepthLimitsChain) {
  UniqueStore store(X509_STORE_new());
  UniqueX509 root = LoadCert(pki().Path("root.pem"));
  UniqueX509 inter = LoadCert(pki().Path("inter.pem"));
  UniqueX509 leaf = LoadCert(pki().Path("leaf.pem"));
  ASSERT_TRUE(X509_STORE_add_cert(store.get(), root.get()));
  STACK_OF(X509) *untrusted = sk_X509_new_null();
  sk_X509_push(untrusted, inter.get());
  {
    // Building stops at two certificates: the untrusted intermediate is as far as it gets.
    UniqueCtx ctx(X509_STORE_CTX_new());
    ASSERT_TRUE(X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), untrusted));
    X509_STORE_CTX_set_time_posix(ctx.get(), 0, Now());
    X509_STORE_CTX_set_depth(ctx.get(), 0);
    EXPECT_EQ(X509_verify_cert(ctx.get()), 0);
    EXPECT_EQ(X509_STORE_CTX_get_error(ctx.get()), 20);
  }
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

INSTANTIATE_TEST_SUITE_P(Algorithms, VerifyTest, ::testing::Values("rsa", "p256"));

}  // namespace
