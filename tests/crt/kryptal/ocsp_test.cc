// The OCSP client against the openssl command: responses of `openssl ocsp` as a responder,
// requests and responses made here checked by it, the HTTP transport against its -port server
// and against scripted replies, ids, status lookup, freshness and responder URLs.

#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/bytestring.h>
#include <openssl/digest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/mem.h>
#include <openssl/obj.h>
#include <openssl/ocsp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"

namespace {

using kryptal_test::RunCommand;
namespace fs = std::filesystem;

// One deleter with an overload per library type, so a Unique picks its free function from the
// pointer type at compile time. A type without an overload here does not compile as a Unique; add
// the overload first.
struct Free {
  void operator()(X509 *x) const { X509_free(x); }
  void operator()(EVP_PKEY *x) const { EVP_PKEY_free(x); }
  void operator()(OCSP_RESPONSE *x) const { OCSP_RESPONSE_free(x); }
  void operator()(OCSP_BASICRESP *x) const { OCSP_BASICRESP_free(x); }
  void operator()(OCSP_REQUEST *x) const { OCSP_REQUEST_free(x); }
  void operator()(OCSP_CERTID *x) const { OCSP_CERTID_free(x); }
  void operator()(OCSP_REQ_CTX *x) const { OCSP_REQ_CTX_free(x); }
  void operator()(ASN1_GENERALIZEDTIME *x) const { ASN1_GENERALIZEDTIME_free(x); }
  void operator()(BIO *x) const { BIO_free(x); }
  void operator()(X509_STORE *x) const { X509_STORE_free(x); }
  // Frees the certificates as well as the stack. A test that pushes a certificate it also holds in
  // a Unique<X509> must therefore take another reference with X509_up_ref, or the certificate
  // would be freed twice.
  void operator()(STACK_OF(X509) *x) const { sk_X509_pop_free(x, X509_free); }
};
template <typename T>
using Unique = std::unique_ptr<T, Free>;

using kryptal_test::ReadFile;

// Opening the stream truncates an existing file, which the loops rely on when they write one name,
// such as check.der, once per case. Binary mode keeps DER bytes unchanged.
void WriteFile(const fs::path &path, const std::vector<uint8_t> &data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Joins stderr to the captured text, so a test can search one string for a message whichever
// stream openssl prints it on. The exit code goes to |status| for the caller to judge.
std::string Shell(const std::string &command, int *status) {
  return RunCommand(command + " 2>&1", status);
}

// For commands that must succeed. A non-zero exit is a non-fatal failure that shows the command
// and its output, and the caller carries on, so a broken setup step also shows up in the tests
// that need its files.
std::string Openssl(const std::string &command) {
  int status = 0;
  std::string out = Shell(command, &status);
  EXPECT_EQ(status, 0) << command << "\n" << out;
  return out;
}

// Gives the caller its own certificate, or null when the file cannot be opened or parsed. Only the
// failed open is reported here.
Unique<X509> LoadCert(const fs::path &pem) {
  Unique<BIO> bio(BIO_new_file(pem.c_str(), "r"));
  EXPECT_NE(bio, nullptr) << pem;
  return Unique<X509>(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

// Works like LoadCert. No password callback is given, because the suite's keys are written by
// genpkey without a cipher and need no passphrase.
Unique<EVP_PKEY> LoadKey(const fs::path &pem) {
  Unique<BIO> bio(BIO_new_file(pem.c_str(), "r"));
  EXPECT_NE(bio, nullptr) << pem;
  return Unique<EVP_PKEY>(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                              : nullptr);
}

// Returns null for undecodable input without failing the test, so callers assert on the result
// themselves.
Unique<OCSP_RESPONSE> DecodeResponse(const std::vector<uint8_t> &der) {
  const uint8_t *p = der.data();
  Unique<OCSP_RESPONSE> resp(d2i_OCSP_RESPONSE(nullptr, &p, static_cast<long>(der.size())));
  // d2i moves p past what it consumed, so on success p must stand at the end of the buffer; bytes
  // after the response would fail here.
  if (resp != nullptr) {
    EXPECT_EQ(p, der.data() + der.size());
  }
  return resp;
}

// Encodes through any i2d function of the library. T is deduced from both the function and the
// value, so a mismatched pair does not compile.
template <typename T>
std::vector<uint8_t> Der(int (*i2d)(const T *, uint8_t **), T *v) {
  // A null output pointer makes i2d allocate the buffer, which is then ours to release with
  // OPENSSL_free.
  uint8_t *der = nullptr;
  int len = i2d(v, &der);
  EXPECT_GT(len, 0);
  // A failed encoding has a length of zero or less; clamping it to 0 gives an empty vector instead
  // of a reversed range.
  std::vector<uint8_t> out(der, der + (len > 0 ? len : 0));
  OPENSSL_free(der);
  return out;
}

// The packed code and data of the newest error in the queue, which is then cleared.
std::pair<uint32_t, std::string> TakeError() {
  // The queue hands out its oldest error first, so overwriting code and text on each turn leaves
  // the newest one when the loop ends. With an empty queue the result is 0 and an empty string,
  // which ResponseParsing uses to expect no error.
  uint32_t code = 0;
  std::string text;
  const char *data = nullptr;
  int flags = 0;
  uint32_t e;
  while ((e = ERR_get_error_line_data(nullptr, nullptr, &data, &flags)) != 0) {
    code = e;
    // The data is text only when ERR_FLAG_STRING is set. It is copied at once because the pointer
    // belongs to the error queue.
    text = (data != nullptr && (flags & ERR_FLAG_STRING)) ? data : "";
  }
  return {code, text};
}

// Empties the queue and returns the codes oldest first, for checks on the exact number and order
// of errors, where TakeError would show just the last one.
std::vector<uint32_t> AllErrors() {
  std::vector<uint32_t> out;
  uint32_t e;
  while ((e = ERR_get_error()) != 0) {
    out.push_back(e);
  }
  return out;
}

// Puts the library number in the top byte and the reason in the low bits, the layout ERR_get_error
// returns, so that codes can be compared whole.
uint32_t OcspError(int reason) { return (static_cast<uint32_t>(ERR_LIB_OCSP) << 24) | reason; }

// A CA with leaf certificates, two responder certificates (with and without the OCSP-signing
// usage) and an index that marks one leaf revoked; made once by openssl for the suite.
class OcspTest : public ::testing::Test {
 protected:
  // The order matters: the extension file and the CA come first because the leaves are signed with
  // them, then the leaves, then the index, and last the request, which names three of the leaf
  // certificates. The tests reuse these files, so a test should write its results under other
  // names.
  static void SetUpTestSuite() {
    dir_ = new kryptal_test::TempFolder(kryptal_test::TempDir("ocsp"));
    const std::string d = dir_->string();
    auto key = [&](const std::string &name) {
      Openssl("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + d + "/" + name +
              ".key");
    };
    // Each section is a set of extensions that a leaf selects by name through -extensions. The
    // responder and plain sections differ just in their extended key usage, which is what the
    // verification tests turn on.
    WriteFile(*dir_ / "ext.cnf",
              kryptal_test::Bytes("[ca]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=keyCertSign,cRLSign\n"
                                  "[leaf]\nbasicConstraints=CA:FALSE\n"
                                  "[responder]\nbasicConstraints=CA:FALSE\nextendedKeyUsage=OCSPSigning\n"
                                  "[plain]\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"));
    key("ca");
    Openssl("openssl req -x509 -new -key " + d + "/ca.key -subj '/O=Ombrel Test/CN=OCSP Test CA' -days 30 "
            "-sha256 -addext basicConstraints=critical,CA:TRUE -addext keyUsage=keyCertSign,cRLSign -out " +
            d + "/ca.pem");
    struct Leaf {
      const char *name;
      const char *serial;
      const char *ext;
    };
    // A responder of its own, trusted only as a root for OCSP signing.
    key("other");
    Openssl("openssl req -x509 -new -key " + d + "/other.key -subj '/CN=Other Responder' -days 30 -sha256 -out " + d +
            "/other.pem");
    // The name is used for the files and the common name, and ext picks a section of ext.cnf. The
    // serial is hexadecimal: "1001" becomes -set_serial 0x1001, which is the serial the index
    // lists as 1001. Changing one without the other would make openssl report the leaf as unknown.
    const Leaf leaves[] = {{"good", "1001", "leaf"},       {"revoked", "1002", "leaf"},
                           {"unknown", "1003", "leaf"},    {"responder", "2001", "responder"},
                           {"plainresp", "2002", "plain"}};
    for (const Leaf &l : leaves) {
      key(l.name);
      Openssl("openssl req -new -key " + d + "/" + l.name + ".key -subj '/CN=" + l.name + "' -out " + d + "/" +
              l.name + ".csr");
      Openssl("openssl x509 -req -in " + d + "/" + l.name + ".csr -CA " + d + "/ca.pem -CAkey " + d +
              "/ca.key -set_serial 0x" + l.serial + " -days 30 -sha256 -extfile " + d + "/ext.cnf -extensions " +
              l.ext + " -out " + d + "/" + l.name + ".pem");
    }
    // Index lines: status, expiry, revocation time and reason, serial, file, subject.
    WriteFile(*dir_ / "index.txt",
              kryptal_test::Bytes("V\t351231235959Z\t\t1001\tunknown\t/CN=good\n"
                                  "R\t351231235959Z\t240101000000Z,keyCompromise\t1002\tunknown\t/CN=revoked\n"));
    // The three ids go in as good, revoked, unknown, and later tests address them by that
    // position. The serial of unknown.pem is not in the index, which is why openssl gives it the
    // unknown status.
    Openssl("openssl ocsp -issuer " + d + "/ca.pem -cert " + d + "/good.pem -cert " + d + "/revoked.pem -cert " + d +
            "/unknown.pem -no_nonce -reqout " + d + "/req.der");
  }

  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // Usable only between SetUpTestSuite and TearDownTestSuite, since dir_ is null outside them.
  static std::string P(const std::string &name) { return (*dir_ / name).string(); }

  // openssl answers the suite's request as a responder signing with |signer|.
  static std::vector<uint8_t> OpensslResponse(const std::string &signer, const std::string &extra) {
    // The counter gives each response its own file, so two calls for one signer do not overwrite
    // each other: the first call in a process for "ca" writes resp_ca0.der.
    const std::string out = P("resp_" + signer + std::to_string(counter_++) + ".der");
    // -ndays 1 puts a nextUpdate one day ahead into the response, so the validity checks have both
    // times to look at. |extra| is pasted in as it stands, for example -resp_key_id to name the
    // responder by key hash.
    Openssl("openssl ocsp -index " + P("index.txt") + " -CA " + P("ca.pem") + " -rsigner " + P(signer + ".pem") +
            " -rkey " + P(signer + ".key") + " -reqin " + P("req.der") + " -ndays 1 " + extra + " -respout " + out);
    return ReadFile(out);
  }

  static kryptal_test::TempFolder *dir_;
  static int counter_;
};

kryptal_test::TempFolder *OcspTest::dir_ = nullptr;
int OcspTest::counter_ = 0;

// The statuses that `openssl ocsp -respin` reports for the suite's three leaves.
std::vector<std::string> OpensslStatuses(const std::string &resp, const std::string &dir, int *status) {
  // The certificates are given in the order of the returned vector. The exit code is passed on
  // through |status|, and whether it matters is left to the caller.
  std::string out = Shell("openssl ocsp -respin " + resp + " -CAfile " + dir + "/ca.pem -issuer " + dir +
                            "/ca.pem -cert " + dir + "/good.pem -cert " + dir + "/revoked.pem -cert " + dir +
                            "/unknown.pem -no_nonce",
                        status);
  std::vector<std::string> statuses;
  // Takes the text between the file name and the end of its line, so a line ending in "good.pem:
  // good" yields "good". A leaf that is not mentioned yields "?", which matches no expected status
  // and fails the caller's comparison.
  for (const char *leaf : {"good.pem: ", "revoked.pem: ", "unknown.pem: "}) {
    size_t at = out.find(leaf);
    statuses.push_back(at == std::string::npos ? "?" : out.substr(at + strlen(leaf), out.find('\n', at) - at - strlen(leaf)));
  }
  return statuses;
}

// Takes each response through decoding, re-encoding, extraction of the basic response and status
// lookup, and compares the statuses with openssl's own reading of the same bytes. The plainresp
// case belongs here although its verification is expected to fail elsewhere, because no signature
// is checked on this path.
TEST_F(OcspTest, OpensslResponsesDecodeAndGiveItsStatuses) {
  Unique<X509> ca = LoadCert(P("ca.pem"));
  const struct {
    const char *signer;
    const char *extra;
  } cases[] = {{"ca", ""}, {"responder", ""}, {"plainresp", ""}, {"ca", "-resp_key_id"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.signer) + " " + c.extra);
    std::vector<uint8_t> der = OpensslResponse(c.signer, c.extra);
    Unique<OCSP_RESPONSE> resp = DecodeResponse(der);
    ASSERT_NE(resp, nullptr);
    // DER has one encoding for a value, so writing the decoded response must give back openssl's
    // bytes exactly.
    EXPECT_EQ(Der(i2d_OCSP_RESPONSE, resp.get()), der);
    EXPECT_EQ(OCSP_response_status(resp.get()), OCSP_RESPONSE_STATUS_SUCCESSFUL);
    Unique<OCSP_BASICRESP> bs(OCSP_response_get1_basic(resp.get()));
    ASSERT_NE(bs, nullptr);
    EXPECT_EQ(OCSP_resp_count(bs.get()), 3);
    // The one non-empty |extra| in the table is -resp_key_id, so an empty string stands for a
    // responder identified by name.
    EXPECT_EQ(bs->tbsResponseData->responderId->type,
              std::string(c.extra).empty() ? V_OCSP_RESPID_NAME : V_OCSP_RESPID_KEY);

    int status_code = 0;
    WriteFile(P("check.der"), der);
    std::vector<std::string> theirs = OpensslStatuses(P("check.der"), dir_->string(), &status_code);
    // The order follows the numeric certificate statuses, good 0, revoked 1, unknown 2, so that i
    // is both the index of the leaf and the status expected for it.
    const char *names[] = {"good", "revoked", "unknown"};
    const char *texts[] = {"good", "revoked", "unknown"};
    for (int i = 0; i < 3; i++) {
      Unique<X509> leaf = LoadCert(P(std::string(names[i]) + ".pem"));
      Unique<OCSP_CERTID> id(OCSP_cert_to_id(nullptr, leaf.get(), ca.get()));
      ASSERT_NE(id, nullptr);
      // -2 is not a value the lookup is expected to give, so it shows whether an output was
      // written. For the two leaves that are not revoked, the reason must still be -2 afterwards.
      int status = -2, reason = -2;
      ASN1_GENERALIZEDTIME *rev = nullptr, *thisupd = nullptr, *nextupd = nullptr;
      ASSERT_EQ(OCSP_resp_find_status(bs.get(), id.get(), &status, &reason, &rev, &thisupd, &nextupd), 1);
      EXPECT_EQ(status, i);
      EXPECT_EQ(theirs[i], texts[status]);
      // Allows 300 seconds of clock difference; -1 switches the age limit off.
      EXPECT_EQ(OCSP_check_validity(thisupd, nextupd, 300, -1), 1);
      if (i == V_OCSP_CERTSTATUS_REVOKED) {
        EXPECT_EQ(reason, OCSP_REVOKED_STATUS_KEYCOMPROMISE);
        ASSERT_NE(rev, nullptr);
        // The index holds the time with a two-digit year, 240101000000Z, and the response carries
        // it as a GeneralizedTime with four digits. The string is built with its length, so no
        // terminator is assumed.
        EXPECT_EQ(std::string(reinterpret_cast<char *>(rev->data), rev->length), "20240101000000Z");
      } else {
        EXPECT_EQ(reason, -2);
      }
    }
  }
}

// Starts from a request openssl wrote, so that ids computed here can be compared with its ids byte
// for byte, and then varies one part of an id at a time: the serial, the hash and the certificate.
TEST_F(OcspTest, IdsOfOpensslRequestAndComparisons) {
  std::vector<uint8_t> der = ReadFile(P("req.der"));
  const uint8_t *p = der.data();
  Unique<OCSP_REQUEST> req(d2i_OCSP_REQUEST(nullptr, &p, static_cast<long>(der.size())));
  ASSERT_NE(req, nullptr);
  EXPECT_EQ(Der(i2d_OCSP_REQUEST, req.get()), der);
  EXPECT_EQ(OCSP_request_onereq_count(req.get()), 3);
  EXPECT_FALSE(OCSP_request_is_signed(req.get()));

  Unique<X509> ca = LoadCert(P("ca.pem"));
  Unique<X509> good = LoadCert(P("good.pem"));
  // A null digest selects the default, which the checks below expect to be SHA-1, the one openssl
  // used in the request.
  Unique<OCSP_CERTID> ours(OCSP_cert_to_id(nullptr, good.get(), ca.get()));
  ASSERT_NE(ours, nullptr);
  // SHA-1 with an explicit NULL parameter, byte for byte as openssl writes it.
  EXPECT_EQ(Der(i2d_OCSP_CERTID, ours.get()),
            Der(i2d_OCSP_CERTID, OCSP_onereq_get0_id(OCSP_request_onereq_get0(req.get(), 0))));
  EXPECT_EQ(OBJ_obj2nid(ours->hashAlgorithm->algorithm), NID_sha1);
  EXPECT_EQ(ours->hashAlgorithm->parameter->type, V_ASN1_NULL);

  // Entry 1 is the revoked leaf: same issuer, another serial. It must match as an issuer and
  // differ as a whole id. The pointer is borrowed from |req| and is not freed here.
  OCSP_CERTID *other = OCSP_onereq_get0_id(OCSP_request_onereq_get0(req.get(), 1));
  EXPECT_EQ(OCSP_id_issuer_cmp(ours.get(), other), 0);
  EXPECT_NE(OCSP_id_cmp(ours.get(), other), 0);
  // The same certificate and issuer hashed with SHA-256 do not count as the same issuer, because
  // the hashes of two algorithms cannot be compared.
  Unique<OCSP_CERTID> sha256(OCSP_cert_to_id(EVP_sha256(), good.get(), ca.get()));
  EXPECT_NE(OCSP_id_issuer_cmp(ours.get(), sha256.get()), 0);
  // Without a certificate the id holds just the issuer hashes and an empty serial, which is enough
  // for an issuer comparison. VerifyRootTrustedForOcspSigning builds ids this way too.
  Unique<OCSP_CERTID> issuer_only(OCSP_cert_to_id(nullptr, nullptr, ca.get()));
  ASSERT_NE(issuer_only, nullptr);
  EXPECT_EQ(issuer_only->serialNumber->length, 0);
  EXPECT_EQ(OCSP_id_issuer_cmp(ours.get(), issuer_only.get()), 0);

  EXPECT_EQ(OCSP_cert_to_id(nullptr, good.get(), nullptr), nullptr);
  EXPECT_EQ(TakeError().first, OcspError(ERR_R_PASSED_NULL_PARAMETER));
  EXPECT_EQ(OCSP_id_cmp(nullptr, ours.get()), -1);
  EXPECT_EQ(TakeError().first, OcspError(ERR_R_PASSED_NULL_PARAMETER));
  EXPECT_EQ(OCSP_request_onereq_count(nullptr), 0);
  // This error is raised under the general crypto library and not under OCSP, so OcspError cannot
  // build the expected code.
  EXPECT_EQ(TakeError().first, (static_cast<uint32_t>(ERR_LIB_CRYPTO) << 24) | ERR_R_PASSED_NULL_PARAMETER);
}

// One request goes through its whole life: ids added, a refused signature, a good one, a refused
// second one, and then openssl reads it and answers it.
TEST_F(OcspTest, RequestsBuiltAndSignedHereAnsweredByOpenssl) {
  Unique<X509> ca = LoadCert(P("ca.pem"));
  Unique<OCSP_REQUEST> req(OCSP_REQUEST_new());
  for (const char *name : {"good", "revoked"}) {
    Unique<X509> leaf = LoadCert(P(std::string(name) + ".pem"));
    // A raw pointer on purpose: OCSP_request_add0_id takes the id over, and the request frees it.
    // A Unique here would free it a second time.
    OCSP_CERTID *id = OCSP_cert_to_id(nullptr, leaf.get(), ca.get());
    ASSERT_NE(OCSP_request_add0_id(req.get(), id), nullptr);
  }
  Unique<X509> signer = LoadCert(P("good.pem"));
  Unique<EVP_PKEY> signer_key = LoadKey(P("good.key"));
  Unique<EVP_PKEY> wrong_key = LoadKey(P("ca.key"));
  // A key of another certificate: refused, the request left unsigned but named.
  EXPECT_EQ(OCSP_request_sign(req.get(), signer.get(), wrong_key.get(), nullptr, nullptr, 0), 0);
  EXPECT_EQ(TakeError().first, OcspError(OCSP_R_PRIVATE_KEY_DOES_NOT_MATCH_CERTIFICATE));
  EXPECT_FALSE(OCSP_request_is_signed(req.get()));
  ASSERT_NE(req->tbsRequest->requestorName, nullptr);
  // The refusal above must not spoil the request, so the same object is signed now with the
  // matching key. A second signature is then refused rather than replacing the first.
  ASSERT_EQ(OCSP_request_sign(req.get(), signer.get(), signer_key.get(), nullptr, nullptr, 0), 1);
  EXPECT_TRUE(OCSP_request_is_signed(req.get()));
  EXPECT_EQ(OCSP_request_sign(req.get(), signer.get(), signer_key.get(), nullptr, nullptr, 0), 0);
  EXPECT_EQ(TakeError().first, OcspError(OCSP_R_OCSP_REQUEST_DUPLICATE_SIGNATURE));

  WriteFile(P("ours_req.der"), Der(i2d_OCSP_REQUEST, req.get()));
  std::string text = Openssl("openssl ocsp -reqin " + P("ours_req.der") + " -req_text");
  EXPECT_NE(text.find("Requestor Name: DirName:CN = good"), std::string::npos) << text;
  EXPECT_NE(text.find("Signature Algorithm: ecdsa-with-SHA256"), std::string::npos) << text;
  Openssl("openssl ocsp -index " + P("index.txt") + " -CA " + P("ca.pem") + " -rsigner " + P("ca.pem") + " -rkey " +
          P("ca.key") + " -reqin " + P("ours_req.der") + " -respout " + P("ours_req_resp.der"));
  Unique<OCSP_RESPONSE> resp = DecodeResponse(ReadFile(P("ours_req_resp.der")));
  ASSERT_NE(resp, nullptr);
  Unique<OCSP_BASICRESP> bs(OCSP_response_get1_basic(resp.get()));
  ASSERT_NE(bs, nullptr);
  EXPECT_EQ(OCSP_resp_count(bs.get()), 2);
}

// Builds a response for the three leaves, signs it by the CA under its name, by the CA under its
// key hash, and by the delegated responder, and lets openssl verify each and read the statuses
// back.
TEST_F(OcspTest, ResponsesSignedHerePassOpenssl) {
  Unique<X509> ca = LoadCert(P("ca.pem"));
  Unique<EVP_PKEY> ca_key = LoadKey(P("ca.key"));
  Unique<X509> responder = LoadCert(P("responder.pem"));
  Unique<EVP_PKEY> responder_key = LoadKey(P("responder.key"));
  const struct {
    X509 *signer;
    EVP_PKEY *key;
    unsigned long flags;
  } cases[] = {{ca.get(), ca_key.get(), 0},
               {ca.get(), ca_key.get(), OCSP_RESPID_KEY},
               {responder.get(), responder_key.get(), 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.flags);
    Unique<OCSP_BASICRESP> bs(OCSP_BASICRESP_new());
    // A minute in the past, so that the response is already valid when openssl compares it with
    // its own clock.
    Unique<ASN1_GENERALIZEDTIME> now(ASN1_GENERALIZEDTIME_set(nullptr, time(nullptr) - 60));
    Unique<ASN1_GENERALIZEDTIME> next(ASN1_GENERALIZEDTIME_set(nullptr, time(nullptr) + 3600));
    Unique<ASN1_GENERALIZEDTIME> revtime(ASN1_GENERALIZEDTIME_set(nullptr, 1700000000));
    const char *names[] = {"good", "revoked", "unknown"};
    for (int i = 0; i < 3; i++) {
      Unique<X509> leaf = LoadCert(P(std::string(names[i]) + ".pem"));
      Unique<OCSP_CERTID> id(OCSP_cert_to_id(nullptr, leaf.get(), ca.get()));
      // i is used directly as the status, 0 to 2. The reason is passed for each leaf, but a
      // revocation time only for status 1, which is refused without one. The ids and times are
      // add1 arguments, so the test keeps and frees its own.
      ASSERT_NE(OCSP_basic_add1_status(bs.get(), id.get(), i, OCSP_REVOKED_STATUS_SUPERSEDED,
                                       i == 1 ? revtime.get() : nullptr, now.get(), next.get()),
                nullptr);
    }
    // Signing comes after the statuses because the signature covers them; an entry added later
    // would need a new signature.
    ASSERT_EQ(OCSP_basic_sign(bs.get(), c.signer, c.key, nullptr, nullptr, c.flags), 1);
    Unique<OCSP_RESPONSE> resp(OCSP_response_create(OCSP_RESPONSE_STATUS_SUCCESSFUL, bs.get()));
    ASSERT_NE(resp, nullptr);
    WriteFile(P("ours_resp.der"), Der(i2d_OCSP_RESPONSE, resp.get()));
    int status = 0;
    std::vector<std::string> theirs = OpensslStatuses(P("ours_resp.der"), dir_->string(), &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(theirs[0], "good");
    EXPECT_EQ(theirs[1], "revoked");
    EXPECT_EQ(theirs[2], "unknown");
    std::string text = Shell("openssl ocsp -respin " + P("ours_resp.der") + " -CAfile " + P("ca.pem") + " -resp_text", &status);
    EXPECT_NE(text.find("Response verify OK"), std::string::npos) << text;
    EXPECT_NE(text.find("Revocation Reason: superseded (0x4)"), std::string::npos) << text;
  }
}

TEST_F(OcspTest, ResponderSideRefusals) {
  Unique<X509> ca = LoadCert(P("ca.pem"));
  Unique<X509> good = LoadCert(P("good.pem"));
  Unique<OCSP_CERTID> id(OCSP_cert_to_id(nullptr, good.get(), ca.get()));
  Unique<OCSP_BASICRESP> bs(OCSP_BASICRESP_new());
  Unique<ASN1_GENERALIZEDTIME> now(ASN1_GENERALIZEDTIME_set(nullptr, time(nullptr)));
  const struct {
    int status, reason;
    bool revtime;
    int error;
  } cases[] = {
      {1, 7, true, OCSP_R_UNKNOWN_FIELD_VALUE},  {1, -1, true, OCSP_R_UNKNOWN_FIELD_VALUE},
      {1, 11, true, OCSP_R_UNKNOWN_FIELD_VALUE}, {1, 0, false, OCSP_R_NO_REVOKED_TIME},
      {3, 0, true, OCSP_R_UNKNOWN_FIELD_VALUE},
  };
  // With status 1 the reason must be a CRL reason: they run from 0 to 10 with 7 unassigned, so 7,
  // -1 and 11 are refused. A valid reason without a revocation time is refused as well, and so is
  // status 3, since statuses end at 2.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(OCSP_basic_add1_status(bs.get(), id.get(), c.status, c.reason, c.revtime ? now.get() : nullptr,
                                     now.get(), nullptr),
              nullptr);
    EXPECT_EQ(TakeError().first, OcspError(c.error));
  }
  // None of the refused calls may leave a half-built entry behind. The empty response is also what
  // the failed lookup below relies on.
  EXPECT_EQ(OCSP_resp_count(bs.get()), 0);
  EXPECT_EQ(OCSP_basic_add1_status(bs.get(), id.get(), 0, 0, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(TakeError().first, OcspError(ERR_R_PASSED_NULL_PARAMETER));

  // The response statuses of the protocol run from 0 to 6 without 4, so both 4 and 7 are refused.
  EXPECT_EQ(OCSP_response_create(4, nullptr), nullptr);
  EXPECT_EQ(TakeError().first, OcspError(OCSP_R_UNKNOWN_FIELD_VALUE));
  EXPECT_EQ(OCSP_response_create(7, nullptr), nullptr);
  ERR_clear_error();
  // tryLater without bytes: no basic response in it.
  Unique<OCSP_RESPONSE> later(OCSP_response_create(OCSP_RESPONSE_STATUS_TRYLATER, nullptr));
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(OCSP_response_status(later.get()), 3);
  EXPECT_EQ(OCSP_response_get1_basic(later.get()), nullptr);
  EXPECT_EQ(TakeError().first, OcspError(OCSP_R_NO_RESPONSE_DATA));
  std::vector<uint8_t> der = Der(i2d_OCSP_RESPONSE, later.get());
  // The whole encoding is one SEQUENCE holding the status value 3, with the optional response
  // bytes left out.
  EXPECT_EQ(kryptal_test::Hex(der), "30030a0103");

  // A certificate id not in the response: 0, outputs untouched.
  int status = 42;
  // A recognisable non-null address that is compared but never followed, so that any write to the
  // output shows.
  ASN1_GENERALIZEDTIME *t = reinterpret_cast<ASN1_GENERALIZEDTIME *>(&status);
  EXPECT_EQ(OCSP_resp_find_status(bs.get(), id.get(), &status, nullptr, nullptr, &t, nullptr), 0);
  EXPECT_EQ(status, 42);
  EXPECT_EQ(t, reinterpret_cast<ASN1_GENERALIZEDTIME *>(&status));

  // Signing: missing arguments and a key of another certificate.
  Unique<EVP_PKEY> ca_key = LoadKey(P("ca.key"));
  EXPECT_EQ(OCSP_basic_sign(bs.get(), ca.get(), nullptr, nullptr, nullptr, 0), 0);
  EXPECT_EQ(TakeError().first, (static_cast<uint32_t>(ERR_LIB_CRYPTO) << 24) | ERR_R_PASSED_NULL_PARAMETER);
  // The key is valid but belongs to the CA, not to good.pem; a signature made with it could not be
  // checked against the certificate.
  EXPECT_EQ(OCSP_basic_sign(bs.get(), good.get(), ca_key.get(), nullptr, nullptr, 0), 0);
  EXPECT_EQ(TakeError().first, OcspError(OCSP_R_PRIVATE_KEY_DOES_NOT_MATCH_CERTIFICATE));
}

TEST(OcspValidityTest, Windows) {
  time_t now = time(nullptr);
  // Makes a time relative to one |now|, read once at the start. OCSP_check_validity works with the
  // current time when it is called, so the offsets leave a few seconds of room wherever a slow run
  // could change the answer.
  auto at = [&](long offset) {
    return Unique<ASN1_GENERALIZEDTIME>(ASN1_GENERALIZEDTIME_set(nullptr, now + offset));
  };
  // Returns the reasons oldest first and empties the queue, so each check sees just the errors of
  // the call before it.
  auto errors = [] {
    std::vector<int> out;
    uint32_t e;
    while ((e = ERR_get_error()) != 0) {
      out.push_back(ERR_GET_REASON(e));
    }
    return out;
  };
  // Future thisUpdate within and beyond the skew.
  EXPECT_EQ(OCSP_check_validity(at(10).get(), nullptr, 300, -1), 1);
  // Ten seconds ahead with five allowed is too early. The check still holds if the run has lost a
  // few seconds by now.
  EXPECT_EQ(OCSP_check_validity(at(10).get(), nullptr, 5, -1), 0);
  EXPECT_EQ(errors(), std::vector<int>{OCSP_R_STATUS_NOT_YET_VALID});
  // Age limit.
  EXPECT_EQ(OCSP_check_validity(at(-100000).get(), nullptr, 0, -1), 1);
  // 101 seconds old against a limit of 100. The call above shows that -1 means no limit, even for
  // an age of 100000 seconds.
  EXPECT_EQ(OCSP_check_validity(at(-101).get(), nullptr, 0, 100), 0);
  EXPECT_EQ(errors(), std::vector<int>{OCSP_R_STATUS_TOO_OLD});
  // nextUpdate at exactly now - nsec has expired; one second later it has not.
  EXPECT_EQ(OCSP_check_validity(at(-1000).get(), at(-300).get(), 300, -1), 0);
  EXPECT_EQ(errors(), std::vector<int>{OCSP_R_STATUS_EXPIRED});
  // -290 + 300 leaves ten seconds before expiry, where -300 + 300 above leaves none.
  EXPECT_EQ(OCSP_check_validity(at(-1000).get(), at(-290).get(), 300, -1), 1);
  // A malformed thisUpdate and a nextUpdate before it: both reported.
  Unique<ASN1_GENERALIZEDTIME> bad(ASN1_GENERALIZEDTIME_new());
  // Seven characters are too few for a GeneralizedTime. ASN1_STRING_set stores bytes without
  // checking them, which is how a malformed time can be built.
  ASSERT_TRUE(ASN1_STRING_set(bad.get(), "2099123", 7));
  Unique<ASN1_GENERALIZEDTIME> next = at(100);
  Unique<ASN1_GENERALIZEDTIME> later = at(1000);
  EXPECT_EQ(OCSP_check_validity(bad.get(), next.get(), 300, -1), 0);
  EXPECT_EQ(errors(), std::vector<int>{OCSP_R_ERROR_IN_THISUPDATE_FIELD});
  // Checking goes on after the first problem: thisUpdate is 1000 seconds ahead, beyond the 300
  // allowed, and nextUpdate at 100 lies before it, so two errors are queued in that order.
  EXPECT_EQ(OCSP_check_validity(later.get(), next.get(), 300, -1), 0);
  std::vector<int> got = errors();
  EXPECT_EQ(got, (std::vector<int>{OCSP_R_STATUS_NOT_YET_VALID, OCSP_R_NEXTUPDATE_BEFORE_THISUPDATE}));
  Unique<ASN1_GENERALIZEDTIME> long_bad(ASN1_GENERALIZEDTIME_new());
  ASSERT_TRUE(ASN1_STRING_set(long_bad.get(), "20991231235959Z", 15));
  // The malformed string now serves as nextUpdate. The ordering check is expected to report too,
  // counting its 7 characters as earlier than the 15 of thisUpdate. With the malformed string as
  // thisUpdate, above, one error was expected.
  EXPECT_EQ(OCSP_check_validity(long_bad.get(), bad.get(), 300, -1), 0);
  EXPECT_EQ(errors(), (std::vector<int>{OCSP_R_STATUS_NOT_YET_VALID, OCSP_R_ERROR_IN_NEXTUPDATE_FIELD,
                                        OCSP_R_NEXTUPDATE_BEFORE_THISUPDATE}));
}

TEST(OcspUrlTest, Forms) {
  const struct {
    const char *url;
    int ok;
    const char *host, *port, *path;
    int tls;
  } cases[] = {
      {"https://[2001:db8::1]:8443/ocsp", 1, "2001:db8::1", "8443", "/ocsp", 1},
      {"http://ocsp.example", 1, "ocsp.example", "80", "/", 0},
      {"https://ocsp.example/a/b?c", 1, "ocsp.example", "443", "/a/b?c", 1},
      {"http://127.0.0.1:8080", 1, "127.0.0.1", "8080", "/", 0},
      {"http://[::1]/x", 1, "::1", "80", "/x", 0},
      {"http://h:/", 1, "h", "", "/", 0},
      {"HTTP://ocsp.example/", 0, nullptr, nullptr, nullptr, 0},
      {"ftp://ocsp.example/", 0, nullptr, nullptr, nullptr, 0},
      {"http:ocsp.example", 0, nullptr, nullptr, nullptr, 0},
      {"ocsp.example", 0, nullptr, nullptr, nullptr, 0},
      {"http://[::1/x", 0, nullptr, nullptr, nullptr, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.url);
    // The bogus host pointer and the 7 are there to be overwritten: a refused URL must reset the
    // outputs to null and 0, so that a caller may free them without looking at the result. The
    // pointer is never followed.
    char *host = reinterpret_cast<char *>(1), *port = nullptr, *path = nullptr;
    int tls = 7;
    ASSERT_EQ(OCSP_parse_url(c.url, &host, &port, &path, &tls), c.ok);
    if (!c.ok) {
      EXPECT_EQ(host, nullptr);
      EXPECT_EQ(port, nullptr);
      EXPECT_EQ(path, nullptr);
      EXPECT_EQ(tls, 0);
      EXPECT_EQ(TakeError().first, OcspError(OCSP_R_ERROR_PARSING_URL));
      continue;
    }
    EXPECT_STREQ(host, c.host);
    EXPECT_STREQ(port, c.port);
    EXPECT_STREQ(path, c.path);
    EXPECT_EQ(tls, c.tls);
    // On success the three strings are separate allocations that belong to the caller.
    OPENSSL_free(host);
    OPENSSL_free(port);
    OPENSSL_free(path);
  }
  char *h, *p, *pa;
  int t;
  EXPECT_EQ(OCSP_parse_url(nullptr, &h, &p, &pa, &t), 0);
  EXPECT_EQ(TakeError().first, OcspError(ERR_R_PASSED_NULL_PARAMETER));
}

// A connection whose peer replies with fixed bytes, handed out in chunks with a retry between
// each, and which records what was written to it.
struct Script {
  std::string sent;
  std::string reply;
  // Index of the next unread byte of |reply|; it never passes the end, because a read takes at
  // most what is left.
  size_t pos = 0;
  // Upper bound for one read. The default is larger than the replies used here, so the caller's
  // buffer is then the real limit.
  size_t chunk = 1 << 20;
  bool gaps = false;
  // Flipped at each read when |gaps| is set, so retries and data alternate, starting with a retry.
  bool gap_now = false;
  // When set, reads and writes go straight to this descriptor and the scripted fields are not
  // used. The Script does not close it.
  int fd = -1;
};

int ScriptRead(BIO *b, char *out, int len) {
  Script *s = static_cast<Script *>(BIO_get_data(b));
  // Cleared on each call, because a retry flag left from the call before would make an end of
  // stream look like a connection to try again.
  BIO_clear_retry_flags(b);
  if (s->fd >= 0) {
    ssize_t n = read(s->fd, out, static_cast<size_t>(len));
    return static_cast<int>(n);
  }
  // The assignment inside the condition is intended: it flips the flag and tests the new value.
  if (s->gaps && (s->gap_now = !s->gap_now)) {
    BIO_set_retry_read(b);
    return -1;
  }
  // The smallest of the caller's buffer, the chunk and the rest of the reply. Ten bytes in chunks
  // of 3 arrive as 3, 3, 3, 1 and then 0, and 0 without a retry flag is the end of the stream.
  size_t n = std::min({static_cast<size_t>(len), s->chunk, s->reply.size() - s->pos});
  if (n == 0) {
    return 0;
  }
  memcpy(out, s->reply.data() + s->pos, n);
  s->pos += n;
  return static_cast<int>(n);
}

int ScriptWrite(BIO *b, const char *in, int len) {
  Script *s = static_cast<Script *>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  if (s->fd >= 0) {
    return static_cast<int>(write(s->fd, in, static_cast<size_t>(len)));
  }
  // Writes go out in small pieces, so that the partial-write path runs.
  int n = std::min(len, 100);
  // Just the accepted bytes are recorded, so |sent| stays exact across partial writes: 250 bytes
  // arrive as 100, 100 and 50.
  s->sent.append(in, static_cast<size_t>(n));
  return n;
}

// Flushing succeeds because nothing is buffered here; 0 answers the other commands as not
// supported.
long ScriptCtrl(BIO *, int cmd, long, void *) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int ScriptCreate(BIO *b) {
  // BIO_read and BIO_write refuse a BIO whose init flag is not set.
  BIO_set_init(b, 1);
  return 1;
}

// The BIO borrows the Script, which must outlive it, so tests declare the Script first. The method
// table is made once and shared by all scripted connections, since each call to BIO_get_new_index
// takes another type number.
Unique<BIO> ScriptBio(Script *s) {
  static BIO_METHOD *method = [] {
    BIO_METHOD *m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "script");
    BIO_meth_set_read(m, ScriptRead);
    BIO_meth_set_write(m, ScriptWrite);
    BIO_meth_set_ctrl(m, ScriptCtrl);
    BIO_meth_set_create(m, ScriptCreate);
    return m;
  }();
  Unique<BIO> b(BIO_new(method));
  BIO_set_data(b.get(), s);
  return b;
}

// Adds two header lines and the blank line that ends them. The body is a std::string, so it may
// hold zero bytes.
std::string Http(const std::string &status_line, const std::string &body) {
  return status_line + "\r\nContent-Type: application/ocsp-response\r\nX-Other: 1\r\n\r\n" + body;
}

// A DER SEQUENCE of |content| bytes of zeros (its content is not decoded by the transport).
std::string Sequence(size_t content) {
  std::string out = "\x30";
  // Contents below 128 bytes have their length in one byte. Longer ones get a count byte and then
  // the length in big-endian order: for 300 the loop puts 0x2c and then 0x01 in front of it, so
  // the header is 30 82 01 2c and the whole element 304 bytes.
  if (content < 0x80) {
    out.push_back(static_cast<char>(content));
  } else {
    std::string len;
    for (size_t v = content; v != 0; v >>= 8) {
      len.insert(len.begin(), static_cast<char>(v & 0xff));
    }
    out.push_back(static_cast<char>(0x80 | len.size()));
    out += len;
  }
  return out + std::string(content, '\0');
}

// Runs the context until it finishes, failing the test on a hang.
int Drive(OCSP_REQ_CTX *ctx) {
  for (int i = 0; i < 100000; i++) {
    int rv = OCSP_REQ_CTX_nbio(ctx);
    if (rv != -1) {
      return rv;
    }
  }
  // A transport that keeps asking for a retry ends here after 100000 calls. The -2 differs from
  // the results the callers expect, so their own checks fail as well.
  ADD_FAILURE() << "no end";
  return -2;
}

TEST(OcspHttpTest, RequestBytesAndHeaders) {
  Script s;
  // This body has no zero byte, so the literal converts to a std::string uncut. Bodies with zeros
  // need an explicit length, as in ResponseParsing.
  s.reply = Http("HTTP/1.0 200 OK", "\x30\x03\x0a\x01\x03");
  Unique<BIO> io = ScriptBio(&s);
  Unique<OCSP_REQUEST> req(OCSP_REQUEST_new());
  std::vector<uint8_t> der = Der(i2d_OCSP_REQUEST, req.get());
  // The blocking form runs the whole exchange in one call. The null path must come out as "/" in
  // the bytes sent.
  Unique<OCSP_RESPONSE> resp(OCSP_sendreq_bio(io.get(), nullptr, req.get()));
  ASSERT_NE(resp, nullptr);
  EXPECT_EQ(OCSP_response_status(resp.get()), 3);
  EXPECT_EQ(s.sent, "POST / HTTP/1.0\r\nContent-Type: application/ocsp-request\r\nContent-Length: " +
                        std::to_string(der.size()) + "\r\n\r\n" + std::string(der.begin(), der.end()));

  // Headers added by the caller before the body; a line break in any of them is refused.
  Script s2;
  s2.reply = s.reply;
  s2.gaps = true;
  s2.chunk = 3;
  Unique<BIO> io2 = ScriptBio(&s2);
  // No request is given yet, which keeps the header section open for OCSP_REQ_CTX_add1_header.
  // OCSP_REQ_CTX_set1_req comes after the headers because it adds the body.
  Unique<OCSP_REQ_CTX> ctx(OCSP_sendreq_new(io2.get(), "/ocsp", nullptr, -1));
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(OCSP_REQ_CTX_add1_header(ctx.get(), "Host", "ocsp.example"), 1);
  BIO *mem = OCSP_REQ_CTX_get0_mem_bio(ctx.get());
  // The memory BIO collects the request before it is sent. An unchanged byte count after the
  // refusals shows that no part of a bad header was written.
  size_t before = BIO_pending(mem);
  for (auto [name, value] : {std::pair<const char *, const char *>{"X-Bad", "a\nb"}, {"X-Bad", "a\rb"},
                             {"X\n-Bad", "v"}}) {
    EXPECT_EQ(OCSP_REQ_CTX_add1_header(ctx.get(), name, value), 0);
    EXPECT_EQ(TakeError().first, OcspError(OCSP_R_INVALID_HTTP_HEADER));
  }
  EXPECT_EQ(BIO_pending(mem), before);
  EXPECT_EQ(OCSP_REQ_CTX_http(ctx.get(), "GET", "/a\r\nX: y"), 0);
  EXPECT_EQ(TakeError().first, OcspError(OCSP_R_INVALID_HTTP_HEADER));
  EXPECT_EQ(OCSP_sendreq_new(io2.get(), "/\n", nullptr, -1), nullptr);
  ERR_clear_error();
  ASSERT_EQ(OCSP_REQ_CTX_set1_req(ctx.get(), req.get()), 1);
  OCSP_RESPONSE *raw = nullptr;
  int rv;
  // The scripted connection never has to wait, so calling again at once is enough; the loop ends
  // when the result is no longer -1.
  while ((rv = OCSP_sendreq_nbio(&raw, ctx.get())) == -1) {
  }
  ASSERT_EQ(rv, 1);
  OCSP_RESPONSE_free(raw);
  // The first 41 bytes are the request line, 21 with its line break, and the Host header, 20 with
  // its own. The header must follow the request line directly.
  EXPECT_EQ(s2.sent.substr(0, 41), "POST /ocsp HTTP/1.0\r\nHost: ocsp.example\r\n");

  // A bare header without a value, and a request that is only headers.
  Script s3;
  s3.reply = Http("HTTP/1.1 200", Sequence(5));
  Unique<BIO> io3 = ScriptBio(&s3);
  Unique<OCSP_REQ_CTX> ctx3(OCSP_REQ_CTX_new(io3.get(), 0));
  // The request line has to be written before any header. The blank line expected at the end is
  // added when the context is driven.
  ASSERT_EQ(OCSP_REQ_CTX_http(ctx3.get(), "GET", "/x"), 1);
  ASSERT_EQ(OCSP_REQ_CTX_add1_header(ctx3.get(), "Pragma", nullptr), 1);
  EXPECT_EQ(Drive(ctx3.get()), 1);
  EXPECT_EQ(s3.sent, "GET /x HTTP/1.0\r\nPragma\r\n\r\n");
}

TEST(OcspHttpTest, ResponseParsing) {
  // A maxline or max_response of 0 keeps the default, and a reason of 0 means that nothing may be
  // queued, even when the result is a failure. The default size limit falls between 102400 and
  // 102401 content bytes. The long header is inserted at offset 17, just after "HTTP/1.0 200 OK"
  // and its line break.
  const struct {
    const char *label;
    std::string reply;
    int maxline;
    unsigned long max_response;
    int result;
    int reason;
    const char *data;
  } cases[] = {
      {"404", Http("HTTP/1.0 404 Not Found", Sequence(3)), 0, 0, 0, OCSP_R_SERVER_RESPONSE_PARSE_ERROR,
       "Code=404,Reason=Not Found"},
      {"500 bare", Http("HTTP/1.0 500 ", Sequence(3)), 0, 0, 0, OCSP_R_SERVER_RESPONSE_PARSE_ERROR, "Code=500"},
      {"not http", Http("HTXP/1.0 200 OK", Sequence(3)), 0, 0, 0, OCSP_R_SERVER_RESPONSE_PARSE_ERROR, ""},
      {"no code", "HTTP/1.0\r\n\r\n" + Sequence(3), 0, 0, 0, OCSP_R_SERVER_RESPONSE_PARSE_ERROR, ""},
      {"junk code", Http("HTTP/1.0 2x0 OK", Sequence(3)), 0, 0, 0, 0, ""},
      {"not a sequence", Http("HTTP/1.0 200 OK", std::string("\x31\x00", 2)), 0, 0, 0, 0, ""},
      {"five length bytes", Http("HTTP/1.0 200 OK", std::string("\x30\x85\x00\x00\x00\x00\x05", 7) + "12345"), 0, 0,
       0, 0, ""},
      {"over the limit", Http("HTTP/1.0 200 OK", Sequence(102401)), 0, 0, 0, 0, ""},
      {"raised limit", Http("HTTP/1.0 200 OK", Sequence(102401)), 0, 200000, 1, 0, ""},
      {"at the limit", Http("HTTP/1.0 200 OK", Sequence(102400)), 0, 0, 1, 0, ""},
      {"long line", "HTTP/1.0 200 OK" + std::string(200, 'x'), 64, 0, 0, 0, ""},
      {"header longer than a line", Http("HTTP/1.0 200 OK", Sequence(3)).insert(17, "X-Long: " + std::string(200, 'y') + "\r\n"),
       64, 0, 0, 0, ""},
      {"cut body", Http("HTTP/1.0 200 OK", Sequence(300).substr(0, 100)), 0, 0, 0, 0, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    // Each reply is read once in large pieces and once in pieces of 7 bytes with retries between
    // them. Result, error and data must not depend on how the bytes arrive.
    for (bool gaps : {false, true}) {
      Script s;
      s.reply = c.reply;
      s.gaps = gaps;
      s.chunk = gaps ? 7 : 1 << 20;
      Unique<BIO> io = ScriptBio(&s);
      Unique<OCSP_REQ_CTX> ctx(OCSP_REQ_CTX_new(io.get(), c.maxline));
      ASSERT_EQ(OCSP_REQ_CTX_http(ctx.get(), "POST", nullptr), 1);
      if (c.max_response != 0) {
        OCSP_set_max_response_length(ctx.get(), c.max_response);
      }
      // Drops anything queued so far, so that TakeError below reports on the transport alone.
      ERR_clear_error();
      EXPECT_EQ(Drive(ctx.get()), c.result);
      auto [code, data] = TakeError();
      EXPECT_EQ(code, c.reason == 0 ? 0u : OcspError(c.reason));
      EXPECT_EQ(data, c.data);
      if (c.result == 0 && std::string(c.label) != "cut body") {
        // The error state holds (an early end of the stream keeps the state instead).
        EXPECT_EQ(OCSP_REQ_CTX_nbio(ctx.get()), 0);
      }
    }
  }
}

TEST(OcspHttpTest, UndecodableBodyAndCrlFetch) {
  Script s;
  // Four zero bytes in a SEQUENCE satisfy the transport, which looks at the tag and length, but
  // they are no OCSP response. The failure therefore comes from decoding, after a complete
  // transfer.
  s.reply = Http("HTTP/1.0 200 OK", Sequence(4));
  Unique<BIO> io = ScriptBio(&s);
  Unique<OCSP_REQ_CTX> ctx(OCSP_sendreq_new(io.get(), "/", nullptr, 0));
  OCSP_RESPONSE *resp = nullptr;
  int rv;
  while ((rv = OCSP_sendreq_nbio(&resp, ctx.get())) == -1) {
  }
  EXPECT_EQ(rv, 0);
  EXPECT_EQ(resp, nullptr);
  EXPECT_EQ(OCSP_sendreq_nbio(&resp, ctx.get()), 0);
  ERR_clear_error();

  X509_CRL *crl = nullptr;
  Script s2;
  s2.reply = Http("HTTP/1.0 200 OK", Sequence(4));
  Unique<BIO> io2 = ScriptBio(&s2);
  Unique<OCSP_REQ_CTX> ctx2(OCSP_sendreq_new(io2.get(), "/crl", nullptr, 0));
  // The same kind of reply goes through the CRL entry point, which shares the transport and must
  // also report 0 when decoding fails.
  while ((rv = X509_CRL_http_nbio(ctx2.get(), &crl)) == -1) {
  }
  EXPECT_EQ(rv, 0);
  ERR_clear_error();
}

TEST_F(OcspTest, SendRequestToOpensslResponder) {
  // A free port on the loopback address, then openssl answering one request on it.
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
  socklen_t alen = sizeof(addr);
  // The bind used port 0, so the system chose one. It is read back into |addr|, which the connect
  // loop uses again.
  ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr *>(&addr), &alen), 0);
  const int port = ntohs(addr.sin_port);
  // Closed before openssl starts, since the responder has to bind the same port itself.
  close(probe);

  const std::string log = P("responder.log");
  const std::string cmd = "openssl ocsp -index " + P("index.txt") + " -CA " + P("ca.pem") + " -rsigner " +
                          P("ca.pem") + " -rkey " + P("ca.key") + " -port " + std::to_string(port) +
                          " -nrequest 1 -ndays 1 > " + log + " 2>&1";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
    // Reached only if the exec fails. _exit ends the child without running the exit handlers and
    // stream flushes it inherited from the test process.
    _exit(127);
  }
  int fd = -1;
  // The responder needs time to start listening, so up to 200 attempts are made 25 ms apart, about
  // five seconds. Each attempt uses a new socket, because a socket cannot be relied on after a
  // failed connect.
  for (int i = 0; i < 200 && fd < 0; i++) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0) {
      fd = s;
    } else {
      close(s);
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  ASSERT_GE(fd, 0) << "responder did not start";
  Script script;
  script.fd = fd;
  Unique<BIO> io = ScriptBio(&script);
  std::vector<uint8_t> der = ReadFile(P("req.der"));
  const uint8_t *p = der.data();
  Unique<OCSP_REQUEST> req(d2i_OCSP_REQUEST(nullptr, &p, static_cast<long>(der.size())));
  Unique<OCSP_RESPONSE> resp(OCSP_sendreq_bio(io.get(), "/", req.get()));
  // The connection is closed and the child collected before the first assertion on the response,
  // so a failed exchange does not leave a process behind.
  close(fd);
  int wstatus = 0;
  waitpid(child, &wstatus, 0);
  ASSERT_NE(resp, nullptr);
  Unique<OCSP_BASICRESP> bs(OCSP_response_get1_basic(resp.get()));
  ASSERT_NE(bs, nullptr);
  Unique<X509> ca = LoadCert(P("ca.pem"));
  Unique<X509> revoked = LoadCert(P("revoked.pem"));
  Unique<OCSP_CERTID> id(OCSP_cert_to_id(nullptr, revoked.get(), ca.get()));
  int status = -2;
  EXPECT_EQ(OCSP_resp_find_status(bs.get(), id.get(), &status, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(status, V_OCSP_CERTSTATUS_REVOKED);
}

// The basic response is the caller's own object and stays valid after the outer response is freed
// on return. An undecodable input fails the test and gives null.
Unique<OCSP_BASICRESP> BasicOf(const std::vector<uint8_t> &der) {
  Unique<OCSP_RESPONSE> resp = DecodeResponse(der);
  EXPECT_NE(resp, nullptr);
  return Unique<OCSP_BASICRESP>(resp ? OCSP_response_get1_basic(resp.get()) : nullptr);
}

// The store takes its own reference to each certificate, so callers keep ownership of theirs. An
// empty list gives a store that trusts nothing.
Unique<X509_STORE> StoreOf(std::initializer_list<X509 *> certs) {
  Unique<X509_STORE> store(X509_STORE_new());
  for (X509 *x : certs) {
    EXPECT_TRUE(X509_STORE_add_cert(store.get(), x));
  }
  return store;
}

TEST_F(OcspTest, VerifyOpensslResponsesAsOpensslDoes) {
  Unique<X509> ca = LoadCert(P("ca.pem"));
  Unique<X509_STORE> store = StoreOf({ca.get()});
  const struct {
    const char *signer;
    const char *extra;
    int result;
    int reason;
  } cases[] = {
      {"ca", "", 1, 0},
      {"ca", "-resp_key_id", 1, 0},
      {"responder", "", 1, 0},
      {"responder", "-resp_key_id", 1, 0},
      // A delegated responder without the OCSP-signing usage; then its root is not trusted
      // for OCSP signing either.
      {"plainresp", "", 0, OCSP_R_MISSING_OCSPSIGNING_USAGE},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.signer) + " " + c.extra);
    std::vector<uint8_t> der = OpensslResponse(c.signer, c.extra);
    Unique<OCSP_BASICRESP> bs = BasicOf(der);
    ASSERT_NE(bs, nullptr);
    ERR_clear_error();
    // No extra certificates are passed, so the signer has to be found among those in the response.
    EXPECT_EQ(OCSP_basic_verify(bs.get(), nullptr, store.get(), 0), c.result);
    std::vector<uint32_t> errors = AllErrors();
    if (c.reason == 0) {
      EXPECT_TRUE(errors.empty());
    } else {
      EXPECT_EQ(errors, (std::vector<uint32_t>{OcspError(c.reason), OcspError(OCSP_R_ROOT_CA_NOT_TRUSTED)}));
    }
    // NOEXPLICIT drops the check for a root trusted for OCSP signing. The results stay the same
    // because the accepted cases rest on the match with the issuer of the ids.
    EXPECT_EQ(OCSP_basic_verify(bs.get(), nullptr, store.get(), OCSP_NOEXPLICIT), c.result);
    ERR_clear_error();
    WriteFile(P("verify.der"), der);
    int status = 0;
    std::string out = Shell("openssl ocsp -respin " + P("verify.der") + " -CAfile " + P("ca.pem"), &status);
    // The verdict is read from openssl's text and must agree with ours in both directions; its
    // exit code is not used.
    EXPECT_EQ(out.find("Response verify OK") != std::string::npos, c.result == 1) << out;
  }
}

TEST_F(OcspTest, VerifySignerSearchAndFlags) {
  Unique<X509> ca = LoadCert(P("ca.pem"));
  Unique<X509> plain = LoadCert(P("plainresp.pem"));
  Unique<X509> responder = LoadCert(P("responder.pem"));
  Unique<X509_STORE> store = StoreOf({ca.get()});
  Unique<X509_STORE> empty = StoreOf({});

  // The delegated responder travels in the response; with NOINTERN it is not looked at there.
  Unique<OCSP_BASICRESP> bs = BasicOf(OpensslResponse("responder", ""));
  ASSERT_NE(bs, nullptr);
  EXPECT_EQ(OCSP_basic_verify(bs.get(), nullptr, store.get(), OCSP_NOINTERN), 0);
  EXPECT_EQ(TakeError().first, OcspError(OCSP_R_SIGNER_CERTIFICATE_NOT_FOUND));
  Unique<STACK_OF(X509)> mine(sk_X509_new_null());
  ASSERT_TRUE(sk_X509_push(mine.get(), responder.get()));
  // The stack releases a reference for each entry when it is freed, and |responder| releases one
  // too, so the certificate needs two.
  X509_up_ref(responder.get());
  EXPECT_EQ(OCSP_basic_verify(bs.get(), mine.get(), store.get(), OCSP_NOINTERN), 1);
  // No issuer in the store: the chain fails, and says why.
  EXPECT_LE(OCSP_basic_verify(bs.get(), nullptr, empty.get(), 0), 0);
  auto [code, data] = TakeError();
  EXPECT_EQ(code, OcspError(OCSP_R_CERTIFICATE_VERIFY_ERROR));
  EXPECT_EQ(data, "Verify error: unable to get local issuer certificate");
  // NOVERIFY trusts the signer once its signature holds.
  EXPECT_EQ(OCSP_basic_verify(bs.get(), nullptr, empty.get(), OCSP_NOVERIFY), 1);

  // A signer from the caller's list with TRUSTOTHER is vouched for, even though its chain and
  // usage would fail.
  Unique<OCSP_BASICRESP> plain_bs = BasicOf(OpensslResponse("plainresp", ""));
  Unique<STACK_OF(X509)> vouched(sk_X509_new_null());
  ASSERT_TRUE(sk_X509_push(vouched.get(), plain.get()));
  X509_up_ref(plain.get());
  EXPECT_EQ(OCSP_basic_verify(plain_bs.get(), vouched.get(), empty.get(), OCSP_TRUSTOTHER), 1);
  // Without TRUSTOTHER the same list merely helps to find the signer; its chain is checked again
  // and fails against the empty store.
  EXPECT_LE(OCSP_basic_verify(plain_bs.get(), vouched.get(), empty.get(), 0), 0);
  ERR_clear_error();

  // The signature is checked whatever the flags.
  bs->signature->data[bs->signature->length / 2] ^= 1;
  // |bs| stays damaged from here on, so checks that need it intact belong above. NOVERIFY skips
  // the chain but not the signature.
  EXPECT_EQ(OCSP_basic_verify(bs.get(), nullptr, store.get(), OCSP_NOVERIFY), 0);
  EXPECT_EQ(TakeError().first, OcspError(OCSP_R_SIGNATURE_FAILURE));

  // A key-hash responder id of 19 bytes names nobody.
  Unique<OCSP_BASICRESP> by_key = BasicOf(OpensslResponse("ca", "-resp_key_id"));
  ASSERT_EQ(by_key->tbsResponseData->responderId->type, V_OCSP_RESPID_KEY);
  by_key->tbsResponseData->responderId->value.byKey->length = 19;
  // The list holds the real signer, so the lookup can fail only because of the shortened id; a
  // SHA-1 key hash has 20 bytes.
  Unique<STACK_OF(X509)> with_ca(sk_X509_new_null());
  ASSERT_TRUE(sk_X509_push(with_ca.get(), ca.get()));
  X509_up_ref(ca.get());
  EXPECT_EQ(OCSP_basic_verify(by_key.get(), with_ca.get(), store.get(), 0), 0);
  EXPECT_EQ(TakeError().first, 0x17000076u);

  EXPECT_EQ(OCSP_basic_verify(nullptr, nullptr, store.get(), 0), -1);
  EXPECT_EQ(TakeError().first, OcspError(ERR_R_PASSED_NULL_PARAMETER));

  // More certificates than a count can hold: refused before any search.
  Unique<STACK_OF(X509)> many(sk_X509_new_null());
  // 32768 is one more than a signed 16-bit count can hold. The entries are one certificate, with a
  // reference taken for each of them.
  for (int i = 0; i < 32768; i++) {
    ASSERT_TRUE(sk_X509_push(many.get(), ca.get()));
    X509_up_ref(ca.get());
  }
  // The responder id is still the shortened one, which alone would give a not-found result of 0.
  // Getting -1 and the overflow error shows that the count is checked before the search.
  EXPECT_EQ(OCSP_basic_verify(by_key.get(), many.get(), store.get(), 0), -1);
  EXPECT_EQ(TakeError().first, OcspError(ERR_R_OVERFLOW));
  // The old list is freed before its pointer is replaced, and release() hands the new one to the
  // response, which frees it. Keeping it in |many| as well would free it twice.
  sk_X509_pop_free(by_key->certs, X509_free);
  by_key->certs = many.release();
  EXPECT_EQ(OCSP_basic_verify(by_key.get(), nullptr, store.get(), 0), -1);
  EXPECT_EQ(TakeError().first, OcspError(ERR_R_OVERFLOW));
}

TEST_F(OcspTest, VerifyRootTrustedForOcspSigning) {
  // A response about the CA's leaves signed by an unrelated self-signed responder: no issuer
  // match, so only explicit OCSP-signing trust of that root can vouch for it.
  Unique<X509> ca = LoadCert(P("ca.pem"));
  Unique<X509> other = LoadCert(P("other.pem"));
  Unique<EVP_PKEY> other_key = LoadKey(P("other.key"));
  Unique<OCSP_BASICRESP> bs(OCSP_BASICRESP_new());
  Unique<X509> good = LoadCert(P("good.pem"));
  Unique<OCSP_CERTID> id(OCSP_cert_to_id(nullptr, good.get(), ca.get()));
  Unique<ASN1_GENERALIZEDTIME> now(ASN1_GENERALIZEDTIME_set(nullptr, time(nullptr)));
  ASSERT_NE(OCSP_basic_add1_status(bs.get(), id.get(), 0, 0, nullptr, now.get(), nullptr), nullptr);
  ASSERT_EQ(OCSP_basic_sign(bs.get(), other.get(), other_key.get(), nullptr, nullptr, 0), 1);

  Unique<X509_STORE> plain_store = StoreOf({other.get()});
  EXPECT_EQ(OCSP_basic_verify(bs.get(), nullptr, plain_store.get(), 0), 0);
  EXPECT_EQ(TakeError().first, OcspError(OCSP_R_ROOT_CA_NOT_TRUSTED));

  // Loaded a second time because the trust setting is attached to the certificate object, not to
  // the file. Setting it on |other| would change plain_store too, which refers to that same
  // object.
  Unique<X509> trusted = LoadCert(P("other.pem"));
  ASSERT_TRUE(X509_add1_trust_object(trusted.get(), OBJ_nid2obj(NID_OCSPSigning)));
  Unique<X509_STORE> trust_store = StoreOf({trusted.get()});
  EXPECT_EQ(OCSP_basic_verify(bs.get(), nullptr, trust_store.get(), 0), 1);
  // The same store fails once NOEXPLICIT rules out explicit trust, so the success above came from
  // that route.
  EXPECT_EQ(OCSP_basic_verify(bs.get(), nullptr, trust_store.get(), OCSP_NOEXPLICIT), 0);
  ERR_clear_error();

  // Our own responses signed by the CA verify through the direct issuer match.
  Unique<EVP_PKEY> ca_key = LoadKey(P("ca.key"));
  Unique<OCSP_BASICRESP> direct(OCSP_BASICRESP_new());
  ASSERT_NE(OCSP_basic_add1_status(direct.get(), id.get(), 0, 0, nullptr, now.get(), nullptr), nullptr);
  ASSERT_EQ(OCSP_basic_sign(direct.get(), ca.get(), ca_key.get(), nullptr, nullptr, OCSP_RESPID_KEY), 1);
  Unique<X509_STORE> store = StoreOf({ca.get()});
  EXPECT_EQ(OCSP_basic_verify(direct.get(), nullptr, store.get(), 0), 1);

  // Two responses naming different issuers under one hash: nobody answers for both.
  Unique<OCSP_CERTID> foreign(OCSP_cert_to_id(nullptr, nullptr, other.get()));
  // Adding an entry changes the signed data, so the response is signed again below. NOCERTS keeps
  // that second signing from adding the CA certificate again, as the response carries it from the
  // first.
  ASSERT_NE(OCSP_basic_add1_status(direct.get(), foreign.get(), 0, 0, nullptr, now.get(), nullptr), nullptr);
  ASSERT_EQ(OCSP_basic_sign(direct.get(), ca.get(), ca_key.get(), nullptr, nullptr, OCSP_NOCERTS), 1);
  EXPECT_EQ(OCSP_basic_verify(direct.get(), nullptr, store.get(), OCSP_NOEXPLICIT), 0);
  ERR_clear_error();

  // Ids under different hash algorithms share no common id: each is matched on its own.
  const struct {
    X509 *second_issuer;
    int result;
  } mixed[] = {{ca.get(), 1}, {other.get(), 0}};
  // |id| is a SHA-1 id under the CA, and the second id is made with SHA-256. When both name the
  // CA, its signature counts for both; when the second names |other|, the CA cannot answer for it.
  // NOEXPLICIT leaves the issuer match to decide.
  for (const auto &m : mixed) {
    Unique<OCSP_BASICRESP> two(OCSP_BASICRESP_new());
    Unique<OCSP_CERTID> sha256_id(OCSP_cert_to_id(EVP_sha256(), nullptr, m.second_issuer));
    ASSERT_NE(OCSP_basic_add1_status(two.get(), id.get(), 0, 0, nullptr, now.get(), nullptr), nullptr);
    ASSERT_NE(OCSP_basic_add1_status(two.get(), sha256_id.get(), 0, 0, nullptr, now.get(), nullptr), nullptr);
    ASSERT_EQ(OCSP_basic_sign(two.get(), ca.get(), ca_key.get(), nullptr, nullptr, 0), 1);
    EXPECT_EQ(OCSP_basic_verify(two.get(), nullptr, store.get(), OCSP_NOEXPLICIT), m.result);
    ERR_clear_error();
  }
}

TEST_F(OcspTest, VerifySignedRequests) {
  Unique<X509> ca = LoadCert(P("ca.pem"));
  Unique<X509> signer = LoadCert(P("good.pem"));
  Unique<EVP_PKEY> key = LoadKey(P("good.key"));
  Unique<X509_STORE> store = StoreOf({ca.get()});
  Unique<X509_STORE> empty = StoreOf({});
  Unique<OCSP_REQUEST> req(OCSP_REQUEST_new());
  // The request takes over the id, so it is passed without a Unique.
  ASSERT_NE(OCSP_request_add0_id(req.get(), OCSP_cert_to_id(nullptr, signer.get(), ca.get())), nullptr);
  EXPECT_EQ(OCSP_request_verify(req.get(), nullptr, store.get(), 0), 0);
  EXPECT_EQ(TakeError().first, OcspError(OCSP_R_REQUEST_NOT_SIGNED));
  ASSERT_EQ(OCSP_request_sign(req.get(), signer.get(), key.get(), nullptr, nullptr, 0), 1);
  // The signer is any certificate its CA issued; the request's purpose check is the OCSP
  // helper's, which any chain to a trusted root passes.
  EXPECT_EQ(OCSP_request_verify(req.get(), nullptr, store.get(), 0), 1);
  EXPECT_EQ(OCSP_request_verify(req.get(), nullptr, empty.get(), 0), 0);
  auto [code, data] = TakeError();
  EXPECT_EQ(code, OcspError(OCSP_R_CERTIFICATE_VERIFY_ERROR));
  // The text has no space after the colon here, while the response check in
  // VerifySignerSearchAndFlags expects one. The strings are compared exactly, so the two must not
  // be unified.
  EXPECT_EQ(data, "Verify error:unable to get local issuer certificate");
  EXPECT_EQ(OCSP_request_verify(req.get(), nullptr, empty.get(), OCSP_NOVERIFY), 1);
  // The signer's certificate travels inside the request. NOINTERN ignores it there and no other
  // list is given, so no signer is found.
  EXPECT_EQ(OCSP_request_verify(req.get(), nullptr, store.get(), OCSP_NOINTERN), 0);
  EXPECT_EQ(TakeError().first, OcspError(OCSP_R_SIGNER_CERTIFICATE_NOT_FOUND));

  // A request signed by openssl verifies too, and a changed body does not.
  Openssl("openssl ocsp -issuer " + P("ca.pem") + " -cert " + P("revoked.pem") + " -signer " + P("good.pem") +
          " -signkey " + P("good.key") + " -no_nonce -reqout " + P("signed_req.der"));
  std::vector<uint8_t> der = ReadFile(P("signed_req.der"));
  const uint8_t *p = der.data();
  Unique<OCSP_REQUEST> theirs(d2i_OCSP_REQUEST(nullptr, &p, static_cast<long>(der.size())));
  ASSERT_NE(theirs, nullptr);
  // Verified unchanged first, so that the failure below can come only from the edit.
  EXPECT_EQ(OCSP_request_verify(theirs.get(), nullptr, store.get(), 0), 1);
  // The id is borrowed from the request, so the new serial number changes the data the signature
  // covers. |theirs| still owns and frees it.
  OCSP_CERTID *cid = OCSP_onereq_get0_id(OCSP_request_onereq_get0(theirs.get(), 0));
  ASN1_INTEGER_set(cid->serialNumber, 1);
  EXPECT_EQ(OCSP_request_verify(theirs.get(), nullptr, store.get(), 0), 0);
  EXPECT_EQ(TakeError().first, OcspError(OCSP_R_SIGNATURE_FAILURE));
}

}  // namespace
