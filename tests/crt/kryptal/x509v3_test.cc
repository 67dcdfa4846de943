// Extension methods, general names, and host, e-mail and IP matching, against openssl-made
// certificates, the openssl command's own checks and python3's ipaddress module.

#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/bytestring.h>
#include <openssl/conf.h>
#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/obj.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "test_util.h"
#include "../../support/TestHelpers.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace x509v3_test {

namespace {

using kryptal_test::RunCommand;
namespace fs = std::filesystem;

// Deleters that let unique_ptr own library objects. A failed ASSERT macro returns from the test at
// once, so whatever is held by one of these handles is still released on that path, while a raw
// pointer freed at the end of the test is not.
struct X509Free {
  void operator()(X509 *x) const { X509_free(x); }
};
struct GenFree {
  void operator()(GENERAL_NAME *g) const { GENERAL_NAME_free(g); }
};
// NCONF_free releases the whole parsed configuration with its sections and values, so a context
// that was given the raw pointer must not be used for section lookups once this handle is gone.
struct ConfFree {
  void operator()(CONF *c) const { NCONF_free(c); }
};
using UniqueX509 = std::unique_ptr<X509, X509Free>;
using UniqueGen = std::unique_ptr<GENERAL_NAME, GenFree>;
using UniqueConf = std::unique_ptr<CONF, ConfFree>;

using kryptal_test::ReadFile;

// Copies the bytes collected so far in a memory BIO. The pointer from BIO_mem_contents belongs to
// the BIO, so the copy is what lets callers free the BIO and keep the text. The length is used
// instead of a terminator, and nothing is consumed by reading.
std::string BioText(BIO *bio) {
  const uint8_t *data;
  size_t len;
  BIO_mem_contents(bio, &data, &len);
  return std::string(reinterpret_cast<const char *>(data), len);
}

// Reason code of the newest queued error, which stays in the queue. A leftover error could satisfy
// a check, so tests clear the queue before the call that is expected to fail. The result is
// unsigned, hence the casts of the reason constants at the comparisons.
unsigned PeekReason() { return ERR_GET_REASON(ERR_peek_last_error()); }

using test_support::Hex;

// Certificates made by openssl, one per subject and alternative-name set, cached for the suite.
class X509v3Test : public ::testing::Test {
 protected:
  // Generates the single P-256 key with which every openssl-made certificate of the suite is
  // signed. Because the key is shared, certificates here differ in names, serials and extensions
  // but not in public key, which the issuer and key identifier tests rely on.
  static void SetUpTestSuite() {
    dir_ = new kryptal_test::TempFolder(kryptal_test::TempDir("x509v3"));
    int status = 0;
    RunCommand("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " +
                   (*dir_ / "key.pem").string() + " 2>&1",
               &status);
    ASSERT_EQ(status, 0);
    // Created only after the key exists. MakeCert uses the map without a null check, so no
    // certificate can be made before this point.
    certs_ = new std::map<std::string, fs::path>;
  }
  // Deleting a null pointer does nothing in C++, so this also works when set-up stopped before the
  // map was created.
  static void TearDownTestSuite() {
    delete dir_;
    delete certs_;
  }

  // The DER path of a self-signed certificate with |subject| and, when not empty, the
  // subjectAltName text |san| (openssl's configuration syntax).
  static fs::path MakeCert(const std::string &subject, const std::string &san) {
    // Subject and alternative names together form the cache key. The rows with subject /CN=x and
    // DNS:*.b.c, for example, all share the key "/CN=x|DNS:*.b.c" and cost one openssl run.
    std::string key = subject + "|" + san;
    auto it = certs_->find(key);
    if (it != certs_->end()) {
      return it->second;
    }
    // The file is numbered by the cache size before insertion: c0.der, c1.der and so on. Entries
    // are never removed, so a number is not handed out twice.
    fs::path path = *dir_ / ("c" + std::to_string(certs_->size()) + ".der");
    // The subject is placed in single quotes so that the shell leaves spaces and '*' alone.
    // Neither argument may therefore contain a single quote.
    std::string cmd = "openssl req -x509 -new -key " + (*dir_ / "key.pem").string() +
                      " -subj '" + subject + "' -days 1 -outform DER -out " + path.string();
    if (!san.empty()) {
      cmd += " -addext 'subjectAltName=" + san + "'";
    }
    int status = 0;
    std::string out = RunCommand(cmd + " 2>&1", &status);
    // This must be an EXPECT: gtest's fatal assertions can only be used in functions returning
    // void. After a failed run the path is still cached and returned, and the failure then shows
    // up again when the file is loaded.
    EXPECT_EQ(status, 0) << cmd << "\n" << out;
    (*certs_)[key] = path;
    return path;
  }

  // Reads a DER file into an owned certificate. d2i_X509 moves the pointer it is given past the
  // parsed bytes, so a separate cursor is passed and not the vector's own pointer. On a parse
  // failure the result is null and the test is marked failed, but callers must still check before
  // using it.
  static UniqueX509 Load(const fs::path &path) {
    std::vector<uint8_t> der = ReadFile(path);
    const uint8_t *p = der.data();
    UniqueX509 x(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    EXPECT_TRUE(x != nullptr) << path;
    return x;
  }

  // openssl's verdict on one -checkhost, -checkemail or -checkip option.
  static int OpensslCheck(const fs::path &cert, const std::string &option,
                          const std::string &value) {
    // Takes the verdict from openssl's printed sentence, since the exit status is expected to be 0
    // for a match and a mismatch alike. Returns 1 for a match and 0 for none, the same values the
    // library's check functions give.
    int status = 0;
    std::string out = RunCommand("openssl x509 -inform DER -in " + cert.string() +
                                     " -noout " + option + " '" + value + "' 2>&1",
                                 &status);
    EXPECT_EQ(status, 0) << out;
    if (out.find("does NOT match") != std::string::npos) {
      return 0;
    }
    // Text that contains neither sentence marks the test as failed, so a changed or broken openssl
    // output cannot pass silently as a match.
    EXPECT_NE(out.find("does match"), std::string::npos) << out;
    return 1;
  }

  // Static because gtest builds a new fixture object for each test, while the key, the folder and
  // the certificates are to be shared by the whole suite.
  static kryptal_test::TempFolder *dir_;
  static std::map<std::string, fs::path> *certs_;
};

kryptal_test::TempFolder *X509v3Test::dir_ = nullptr;
std::map<std::string, fs::path> *X509v3Test::certs_ = nullptr;

// The registry: built-in lookups, run-time aliases, duplicate detection and trailing bytes.
TEST_F(X509v3Test, RegistryLookupsAliasesAndDecodeErrors) {
  // Kept as the reference for the alias checks below, which compare other lookups with this
  // method's template and with its address.
  const X509V3_EXT_METHOD *alt = X509V3_EXT_get_nid(NID_subjectAltName);
  ASSERT_NE(alt, nullptr);
  EXPECT_EQ(alt->nid, NID_subjectAltName);
  EXPECT_EQ(X509V3_EXT_get_nid(-1), nullptr);
  EXPECT_EQ(X509V3_EXT_get_nid(NID_undef), nullptr);
  EXPECT_EQ(X509V3_add_standard_extensions(), 1);

  // A new identifier aliased to subjectAltName decodes as GeneralNames.
  int nid = OBJ_create("1.3.6.1.4.1.55555.1.1", "kryptalAltAlias", "kryptal alt alias");
  // A fresh identifier has an OBJ entry but no extension method, so the lookup must fail until the
  // alias is added.
  ASSERT_NE(nid, NID_undef);
  EXPECT_EQ(X509V3_EXT_get_nid(nid), nullptr);
  ASSERT_EQ(X509V3_EXT_add_alias(nid, NID_subjectAltName), 1);
  const X509V3_EXT_METHOD *aliased = X509V3_EXT_get_nid(nid);
  ASSERT_NE(aliased, nullptr);
  // The alias is a method entry of its own, carrying the new identifier but sharing the ASN.1
  // template of the original. The shared template is what makes decoding under the new identifier
  // yield GeneralNames.
  EXPECT_EQ(aliased->nid, nid);
  EXPECT_EQ(aliased->item, alt->item);
  // Aliasing a built-in identifier onto itself changes nothing: the table is searched first.
  ASSERT_EQ(X509V3_EXT_add_alias(NID_subjectAltName, NID_subjectAltName), 1);
  // Comparing addresses proves that the lookup still returns the very same built-in entry and not
  // a copy of it.
  EXPECT_EQ(X509V3_EXT_get_nid(NID_subjectAltName), alt);
  ERR_clear_error();
  // The second argument is the source of the alias. Neither identifier has a method, so there is
  // nothing to copy and the call must fail.
  EXPECT_EQ(X509V3_EXT_add_alias(nid + 1000, nid + 999), 0);
  EXPECT_EQ(PeekReason(), static_cast<unsigned>(X509V3_R_EXTENSION_NOT_FOUND));

  // DNS:a.b.c as GeneralNames, under the alias; then with one extra byte.
  static const uint8_t kSan[] = {0x30, 0x07, 0x82, 0x05, 'a', '.', 'b', '.', 'c'};
  // The bytes read as a SEQUENCE (0x30) of length 7 holding context tag 2 (0x82), the DNS choice,
  // of length 5 with the text a.b.c.
  ASN1_OCTET_STRING *value = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(value, kSan, sizeof(kSan));
  X509_EXTENSION *ext = X509_EXTENSION_create_by_NID(nullptr, nid, 0, value);
  ASSERT_NE(ext, nullptr);
  // The decoded value belongs to the caller and has the type the method defines, here
  // GENERAL_NAMES. X509V3_EXT_free looks up the matching free function by identifier, so this also
  // shows that releasing works through the alias.
  auto *gens = static_cast<GENERAL_NAMES *>(X509V3_EXT_d2i(ext));
  ASSERT_NE(gens, nullptr);
  ASSERT_EQ(sk_GENERAL_NAME_num(gens), 1u);
  EXPECT_EQ(sk_GENERAL_NAME_value(gens, 0)->type, GEN_DNS);
  EXPECT_EQ(X509V3_EXT_free(nid, gens), 1);
  X509_EXTENSION_free(ext);

  // The SEQUENCE header still says 7, so parsing ends after nine of the ten bytes. Decoding must
  // notice the leftover byte and refuse the value as a whole.
  std::vector<uint8_t> trailing(kSan, kSan + sizeof(kSan));
  trailing.push_back(0);
  ASN1_OCTET_STRING_set(value, trailing.data(), static_cast<int>(trailing.size()));
  ext = X509_EXTENSION_create_by_NID(nullptr, NID_subjectAltName, 0, value);
  ERR_clear_error();
  EXPECT_EQ(X509V3_EXT_d2i(ext), nullptr);
  EXPECT_EQ(PeekReason(), static_cast<unsigned>(X509V3_R_TRAILING_DATA_IN_EXTENSION));
  X509_EXTENSION_free(ext);
  ASN1_OCTET_STRING_free(value);

  ERR_clear_error();
  // No method exists for a negative identifier, so no free function can be chosen. The failure is
  // reported even though the value itself is null.
  EXPECT_EQ(X509V3_EXT_free(-5, nullptr), 0);
  EXPECT_EQ(PeekReason(), static_cast<unsigned>(X509V3_R_CANNOT_FIND_FREE_FUNCTION));
}

TEST_F(X509v3Test, DuplicateExtensionsAndAddOperations) {
  // Two alternative-name extensions: without an index the lookup reports -2; with one it walks
  // them in order.
  STACK_OF(X509_EXTENSION) *exts = nullptr;
  // Ownership moves inwards step by step: the string into the name, the name into the list.
  // X509V3_add1_i2d stores an encoding, so the list is still the caller's to free. The append
  // operation is what allows a second extension of the same type, and the first call creates the
  // null stack.
  for (const char *host : {"one.example", "two.example"}) {
    GENERAL_NAMES *gens = GENERAL_NAMES_new();
    GENERAL_NAME *gen = GENERAL_NAME_new();
    ASN1_IA5STRING *ia5 = ASN1_IA5STRING_new();
    // A length of -1 makes the function measure the text itself.
    ASN1_STRING_set(ia5, host, -1);
    GENERAL_NAME_set0_value(gen, GEN_DNS, ia5);
    sk_GENERAL_NAME_push(gens, gen);
    ASSERT_EQ(X509V3_add1_i2d(&exts, NID_subjectAltName, gens, 0, X509V3_ADD_APPEND), 1);
    GENERAL_NAMES_free(gens);
  }
  // An arbitrary starting value that is not one of the possible results, so the -2 checked below
  // must have been written by the call.
  int crit = 5;
  EXPECT_EQ(X509V3_get_d2i(exts, NID_subjectAltName, &crit, nullptr), nullptr);
  EXPECT_EQ(crit, -2);
  // Starting at -1 makes the search begin at the first extension. Each call stores the position it
  // found, and the next call continues behind it. After two.example nothing is left, so the third
  // call returns null and resets the index to -1, with -1 as criticality meaning absent.
  int idx = -1;
  for (const char *want : {"one.example", "two.example"}) {
    auto *gens =
        static_cast<GENERAL_NAMES *>(X509V3_get_d2i(exts, NID_subjectAltName, &crit, &idx));
    ASSERT_NE(gens, nullptr);
    EXPECT_EQ(crit, 0);
    const ASN1_STRING *s = sk_GENERAL_NAME_value(gens, 0)->d.dNSName;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(s->data), s->length), want);
    GENERAL_NAMES_free(gens);
  }
  EXPECT_EQ(X509V3_get_d2i(exts, NID_subjectAltName, &crit, &idx), nullptr);
  EXPECT_EQ(idx, -1);
  EXPECT_EQ(crit, -1);

  // Default on a present type fails, silently with 0x10; delete of a missing type fails.
  GENERAL_NAMES *empty = GENERAL_NAMES_new();
  ERR_clear_error();
  // The default operation only adds a type that is not there yet. With the silent flag the result
  // is the same, but the error queue stays empty, which is why the queue is cleared between the
  // two calls.
  EXPECT_EQ(X509V3_add1_i2d(&exts, NID_subjectAltName, empty, 0, X509V3_ADD_DEFAULT), 0);
  EXPECT_EQ(PeekReason(), static_cast<unsigned>(X509V3_R_EXTENSION_EXISTS));
  ERR_clear_error();
  EXPECT_EQ(X509V3_add1_i2d(&exts, NID_subjectAltName, empty, 0,
                            X509V3_ADD_DEFAULT | X509V3_ADD_SILENT),
            0);
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_EQ(X509V3_add1_i2d(&exts, NID_issuerAltName, nullptr, 0, X509V3_ADD_DELETE), 0);
  EXPECT_EQ(PeekReason(), static_cast<unsigned>(X509V3_R_EXTENSION_NOT_FOUND));
  // Replace acts on the first match only: the new critical extension takes position 0 and the one
  // for two.example stays behind it. The delete that follows also removes a single match, which
  // leaves one extension in the stack.
  EXPECT_EQ(X509V3_add1_i2d(&exts, NID_subjectAltName, empty, 1, X509V3_ADD_REPLACE), 1);
  EXPECT_EQ(X509_EXTENSION_get_critical(sk_X509_EXTENSION_value(exts, 0)), 1);
  EXPECT_EQ(X509V3_add1_i2d(&exts, NID_subjectAltName, nullptr, 0, X509V3_ADD_DELETE), 1);
  EXPECT_EQ(sk_X509_EXTENSION_num(exts), 1u);
  GENERAL_NAMES_free(empty);
  sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
}

// Builds a general name from one configuration line, or returns null when it is refused. The casts
// are needed only because the fields of CONF_VALUE are not const. With is_nc set, the value is
// read in the name constraint form, in which an IP entry carries a mask.
UniqueGen FromConf(const char *name, const char *value, int is_nc, const X509V3_CTX *ctx = nullptr) {
  CONF_VALUE cnf = {nullptr, const_cast<char *>(name), const_cast<char *>(value)};
  return UniqueGen(v2i_GENERAL_NAME_ex(nullptr, nullptr, ctx, &cnf, is_nc));
}

// Text of one general name as the printer writes it. The expectation inside reports a printing
// failure against the calling test, and the text is copied before the BIO is freed.
std::string PrintGen(const GENERAL_NAME *gen) {
  BIO *bio = BIO_new(BIO_s_mem());
  EXPECT_EQ(GENERAL_NAME_print(bio, gen), 1);
  std::string out = BioText(bio);
  BIO_free(bio);
  return out;
}

TEST_F(X509v3Test, GeneralNamesFromConfigurationPrintAndCompare) {
  // One row per configuration line. A type of -1 means refused, and then only the reason counts;
  // otherwise the reason is unused and the printed text is compared. The rows show that a suffix
  // such as ".2" is dropped and that DNS text is stored without a syntax check.
  struct Case {
    const char *name, *value;
    int is_nc;
    int type;  // -1: refused
    unsigned reason;
    const char *printed;
  } cases[] = {
      {"DNS.2", "a.b.c", 0, GEN_DNS, 0, "DNS:a.b.c"},
      {"DNS", "not a host!", 0, GEN_DNS, 0, "DNS:not a host!"},
      {"email", "x@y.z", 0, GEN_EMAIL, 0, "email:x@y.z"},
      {"URI.1", "http://a/", 0, GEN_URI, 0, "URI:http://a/"},
      {"RID", "1.2.3.4", 0, GEN_RID, 0, "Registered ID:1.2.3.4"},
      {"RID", "not an oid", 0, -1, X509V3_R_BAD_OBJECT, nullptr},
      {"IP", "10.0.0.1", 0, GEN_IPADD, 0, "IP Address:10.0.0.1"},
      {"IP", "2001:db8::1", 0, GEN_IPADD, 0, "IP Address:2001:DB8:0:0:0:0:0:1"},
      {"IP", "10.0.0.1/255.0.0.0", 0, -1, X509V3_R_BAD_IP_ADDRESS, nullptr},
      {"IP", "10.0.0.1/255.0.0.0", 1, GEN_IPADD, 0, "IP Address:<invalid>"},
      {"IPX", "10.0.0.1", 0, -1, X509V3_R_UNSUPPORTED_OPTION, nullptr},
      {"DNS", nullptr, 0, -1, X509V3_R_MISSING_VALUE, nullptr},
      {"dirName", "missing", 0, -1, X509V3_R_DIRNAME_ERROR, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + (c.value ? c.value : "(null)"));
    // Errors queued for an earlier refused row must not be mistaken for the reason of this one.
    ERR_clear_error();
    UniqueGen gen = FromConf(c.name, c.value, c.is_nc);
    if (c.type < 0) {
      EXPECT_EQ(gen, nullptr);
      EXPECT_EQ(PeekReason(), c.reason);
      continue;
    }
    ASSERT_NE(gen, nullptr);
    EXPECT_EQ(gen->type, c.type);
    EXPECT_EQ(PrintGen(gen.get()), c.printed);
    UniqueGen copy(GENERAL_NAME_dup(gen.get()));
    // A duplicate must compare equal to its source, which exercises copying and comparison for
    // each accepted type in the table.
    EXPECT_EQ(GENERAL_NAME_cmp(gen.get(), copy.get()), 0);
  }
  UniqueGen nc = FromConf("IP", "10.0.0.0/255.0.0.0", 1);
  ASSERT_NE(nc, nullptr);
  // Four address bytes followed by four mask bytes.
  EXPECT_EQ(nc->d.ip->length, 8);

  UniqueGen a = FromConf("DNS", "a.b.c", 0), b = FromConf("DNS", "a.b.d", 0),
            e = FromConf("email", "a.b.c", 0);
  // Names of one type are compared by content, while a different type or a null argument gives -1.
  // The e-mail name has the same text as the DNS name on purpose, so only the type can tell them
  // apart.
  EXPECT_NE(GENERAL_NAME_cmp(a.get(), b.get()), 0);
  EXPECT_EQ(GENERAL_NAME_cmp(a.get(), e.get()), -1);
  EXPECT_EQ(GENERAL_NAME_cmp(a.get(), nullptr), -1);
  int type = -1;
  // The value returned is the pointer held inside the name, not a copy, so it must not be freed by
  // the caller.
  EXPECT_EQ(GENERAL_NAME_get0_value(a.get(), &type), a->d.ptr);
  EXPECT_EQ(type, GEN_DNS);
  EXPECT_EQ(GENERAL_NAME_get0_otherName(a.get(), nullptr, nullptr), 0);

  // An other name is printed but never shown.
  UniqueGen other(GENERAL_NAME_new());
  // Both the object identifier and the typed value are handed over to the general name by the set0
  // call. The handle around the name then frees them, and the test must not.
  ASN1_TYPE *val = ASN1_TYPE_new();
  ASN1_TYPE_set(val, V_ASN1_NULL, nullptr);
  ASSERT_EQ(GENERAL_NAME_set0_othername(other.get(), OBJ_txt2obj("1.2.3", 1), val), 1);
  EXPECT_EQ(PrintGen(other.get()), "othername:<unsupported>");
  ASN1_OBJECT *oid = nullptr;
  // Either output of this accessor may be null when it is not wanted. The identifier 1.2.3 is not
  // registered, so it maps to NID_undef.
  EXPECT_EQ(GENERAL_NAME_get0_otherName(other.get(), &oid, nullptr), 1);
  EXPECT_EQ(OBJ_obj2nid(oid), NID_undef);
}

TEST_F(X509v3Test, DirectoryNamesFromSections) {
  static const char kConf[] =
      "[dn]\n"
      "1.CN = d\n"
      "O = e\n"
      "+OU = f\n"
      "[bad]\n"
      "nosuchattr = x\n";
  // The size is reduced by one so that the terminating NUL of the literal is not parsed as
  // configuration text.
  BIO *bio = BIO_new_mem_buf(kConf, sizeof(kConf) - 1);
  UniqueConf conf(NCONF_new(nullptr));
  ASSERT_EQ(NCONF_load_bio(conf.get(), bio, nullptr), 1);
  // The configuration keeps its own copy of what was read, so the BIO can go as soon as loading is
  // done.
  BIO_free(bio);
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, nullptr, nullptr, nullptr, nullptr, 0);
  // The configuration is attached after the context is filled, because it is what turns the value
  // "dn" into a section lookup. Later tests repeat this pair of calls whenever they refill a
  // context that needs sections.
  X509V3_set_nconf(&ctx, conf.get());

  UniqueGen gen = FromConf("dirName", "dn", 0, &ctx);
  ASSERT_NE(gen, nullptr);
  ASSERT_EQ(gen->type, GEN_DIRNAME);
  // The number in "1.CN" only keeps configuration keys distinct and is dropped. The '+' before OU
  // joins it to the preceding O in one relative name, which is why the output has "O = e + OU = f"
  // and not a third comma-separated part.
  EXPECT_EQ(PrintGen(gen.get()), "DirName: CN = d, O = e + OU = f");
  STACK_OF(CONF_VALUE) *list = i2v_GENERAL_NAME(nullptr, gen.get(), nullptr);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(sk_CONF_VALUE_num(list), 1u);
  EXPECT_STREQ(sk_CONF_VALUE_value(list, 0)->name, "DirName");
  // The list form writes the name in the one-line slash style, in which the '+' grouping can no
  // longer be seen. Passing a null list makes the call create one, so the caller frees it with its
  // entries.
  EXPECT_STREQ(sk_CONF_VALUE_value(list, 0)->value, "/CN=d/O=e/OU=f");
  sk_CONF_VALUE_pop_free(list, X509V3_conf_free);

  ERR_clear_error();
  // An unknown attribute inside a section and a section that does not exist are different
  // failures, but both end in the same outermost reason.
  EXPECT_EQ(FromConf("dirName", "bad", 0, &ctx), nullptr);
  EXPECT_EQ(PeekReason(), static_cast<unsigned>(X509V3_R_DIRNAME_ERROR));
  ERR_clear_error();
  EXPECT_EQ(FromConf("dirName", "absent", 0, &ctx), nullptr);
  EXPECT_EQ(PeekReason(), static_cast<unsigned>(X509V3_R_DIRNAME_ERROR));
}

// openssl's printing of alternative names, entry for entry (IPv6 as eight groups).
TEST_F(X509v3Test, AlternativeNamesPrintAsOpensslDoes) {
  fs::path path = MakeCert("/CN=x", "DNS:a.b.c,IP:10.1.2.3,IP:2001:db8::1,email:a@b.c,"
                                    "URI:http://a.b/c,RID:1.2.3.4");
  UniqueX509 x = Load(path);
  int status = 0;
  std::string text = RunCommand("openssl x509 -inform DER -in " + path.string() +
                                    " -noout -ext subjectAltName 2>&1",
                                &status);
  ASSERT_EQ(status, 0);
  // The value line is the second line.
  std::string want = text.substr(text.find('\n') + 1);
  // The heading printed by openssl was cut off by starting after the first newline, so only the
  // indented value line is left to compare.
  BIO *bio = BIO_new(BIO_s_mem());
  int idx = X509_get_ext_by_NID(x.get(), NID_subjectAltName, -1);
  ASSERT_GE(idx, 0);
  // The indent of 4 equals the one openssl uses under its heading. For a list with entries the
  // printer writes no final newline, so one is appended before comparing.
  ASSERT_EQ(X509V3_EXT_print(bio, X509_get_ext(x.get(), idx), 0, 4), 1);
  EXPECT_EQ(BioText(bio) + "\n", want);
  BIO_free(bio);

  // An empty list prints "<EMPTY>".
  STACK_OF(X509_EXTENSION) *exts = nullptr;
  GENERAL_NAMES *empty = GENERAL_NAMES_new();
  // The default operation succeeds here because the type is not present yet, and it creates the
  // stack. The value encoded is a SEQUENCE without entries, the case the special text exists for.
  ASSERT_EQ(X509V3_add1_i2d(&exts, NID_issuerAltName, empty, 0, X509V3_ADD_DEFAULT), 1);
  bio = BIO_new(BIO_s_mem());
  ASSERT_EQ(X509V3_EXT_print(bio, sk_X509_EXTENSION_value(exts, 0), 0, 2), 1);
  EXPECT_EQ(BioText(bio), "  <EMPTY>\n");
  BIO_free(bio);
  GENERAL_NAMES_free(empty);
  sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
}

// Address text: the accepted forms give python3 ipaddress's bytes, the refused ones python
// refuses too.
TEST_F(X509v3Test, AddressTextMatchesPythonIpaddress) {
  // Valid forms cover both ends of IPv4, "::" at the start, at the end and in the middle, and IPv4
  // text as the last four bytes of an IPv6 address.
  const char *valid[] = {"0.0.0.0",  "255.255.255.255", "10.1.2.3", "::",
                         "::1",      "1::",             "1::2",     "::ffff:1.2.3.4",
                         "1:2:3:4:5:6:7:8", "fe80::1:2", "1:2:3:4:5:6:1.2.3.4", "ABCD::ef"};
  // Near misses: a second "::", octets above 255 or with a leading zero, too few or too many
  // groups, and IPv4 text that is not last. In 1:2:3:4:5:6:7::8 the eight groups already fill the
  // address, so "::" has nothing left to stand for.
  const char *invalid[] = {"1::2::3", ":::",     "1.2.3.4:5", "1.2.3.04", "1.2.3",
                           "1.2.3.4.", "256.1.1.1", "",        "1:2:3:4:5:6:7:8:9",
                           "12345::", ":1",      "1:",        "1.2.3.4::", "::1.2.3.4:1",
                           "1:2:3:4:5:6:7::8", " 1.2.3.4", "-1.2.3.4"};
  // One python process handles the whole set and prints one line per argument, either the packed
  // bytes in hex or "bad". The script sits in single quotes for the shell, so it may use only
  // double quotes itself.
  std::string py = "python3 -c 'import ipaddress,sys\nfor a in sys.argv[1:]:\n"
                   " try: print(ipaddress.ip_address(a).packed.hex())\n"
                   " except ValueError: print(\"bad\")' ";
  std::vector<const char *> all(std::begin(valid), std::end(valid));
  all.insert(all.end(), std::begin(invalid), std::end(invalid));
  for (const char *a : all) {
    py += std::string("'") + a + "' ";
  }
  int status = 0;
  std::string out = RunCommand(py, &status);
  ASSERT_EQ(status, 0);
  std::vector<std::string> lines;
  size_t start = 0, nl;
  while ((nl = out.find('\n', start)) != std::string::npos) {
    lines.push_back(out.substr(start, nl - start));
    start = nl + 1;
  }
  // Results are matched to addresses by position alone, so the counts must agree before the loop
  // may index both vectors.
  ASSERT_EQ(lines.size(), all.size());
  for (size_t i = 0; i < all.size(); i++) {
    SCOPED_TRACE(all[i]);
    // The valid addresses were put first, so the position alone says which group an entry belongs
    // to. Python's answer is checked against the table as well, which guards the table itself
    // against a wrong entry.
    bool want_valid = i < std::size(valid);
    EXPECT_EQ(lines[i] != "bad", want_valid) << "python disagrees";
    ASN1_OCTET_STRING *ip = a2i_IPADDRESS(all[i]);
    if (want_valid) {
      ASSERT_NE(ip, nullptr);
      EXPECT_EQ(Hex(ip->data, static_cast<size_t>(ip->length)), lines[i]);
    } else {
      EXPECT_EQ(ip, nullptr);
    }
    // Freeing null does nothing, so the refused addresses need no separate path.
    ASN1_OCTET_STRING_free(ip);
  }

  ASN1_OCTET_STRING *nc = a2i_IPADDRESS_NC("10.0.0.0/255.0.0.0");
  ASSERT_NE(nc, nullptr);
  EXPECT_EQ(Hex(nc->data, nc->length), "0a000000ff000000");
  ASN1_OCTET_STRING_free(nc);
  nc = a2i_IPADDRESS_NC("2001:db8::/ffff:ffff::");
  ASSERT_NE(nc, nullptr);
  EXPECT_EQ(nc->length, 32);
  ASN1_OCTET_STRING_free(nc);
  // A constraint needs a mask written as an address of the same family. A prefix length, a missing
  // mask and an IPv6 mask on an IPv4 address are each refused.
  EXPECT_EQ(a2i_IPADDRESS_NC("10.0.0.0/8"), nullptr);
  EXPECT_EQ(a2i_IPADDRESS_NC("10.0.0.0"), nullptr);
  EXPECT_EQ(a2i_IPADDRESS_NC("10.0.0.0/ffff::"), nullptr);
}

// Host, e-mail and IP checks against openssl's verdicts for the same certificate and flags 0,
// then the cases where the rules here are deliberately stricter.
TEST_F(X509v3Test, MatchingAgreesWithOpenssl) {
  // The expected result is always the one of the code under test. Where openssl_agrees is false,
  // openssl must give the opposite verdict, so the row also fails if the two ever come to agree
  // and the table is out of date.
  struct Case {
    const char *subject, *san;
    const char *option;  // -checkhost, -checkemail or -checkip
    const char *value;
    int expect;
    bool openssl_agrees;
  } cases[] = {
      // A DNS name in the alternative names hides the common name; an IP name does not.
      {"/CN=d.e.f", "DNS:a.b.c", "-checkhost", "d.e.f", 0, true},
      {"/CN=d.e.f", "DNS:a.b.c", "-checkhost", "a.b.c", 1, true},
      {"/CN=d.e.f", "DNS:a.b.c", "-checkhost", "A.B.C", 1, true},
      {"/CN=d.e.f", "IP:10.1.2.3", "-checkhost", "d.e.f", 1, true},
      {"/CN=d.e.f", "", "-checkhost", "D.E.F", 1, true},
      // One wildcard matches one whole first label.
      {"/CN=x", "DNS:*.b.c", "-checkhost", "a.b.c", 1, true},
      {"/CN=x", "DNS:*.b.c", "-checkhost", "A.B.C", 1, true},
      {"/CN=x", "DNS:*.b.c", "-checkhost", "b.c", 0, true},
      {"/CN=x", "DNS:*.b.c", "-checkhost", "x.a.b.c", 0, true},
      {"/CN=x", "DNS:*.b.c", "-checkhost", "a.b.c.", 0, true},
      {"/CN=x", "DNS:*.c", "-checkhost", "b.c", 0, true},
      {"/CN=x", "DNS:*.c", "-checkhost", "*.c", 1, true},
      {"/CN=x", "DNS:a.*.b.c", "-checkhost", "a.x.b.c", 0, true},
      {"/CN=x", "DNS:a.*.b.c", "-checkhost", "a.*.b.c", 1, true},
      {"/CN=x", "DNS:xn--a.b.c", "-checkhost", "xn--a.b.c", 1, true},
      // A partial-label wildcard is literal here; openssl lets f* match foo.
      {"/CN=x", "DNS:f*.b.c", "-checkhost", "foo.b.c", 0, false},
      {"/CN=x", "DNS:f*.b.c", "-checkhost", "f*.b.c", 1, true},
      // A checked name starting with '.' matches any subdomain.
      {"/CN=x", "DNS:a.b.c", "-checkhost", ".b.c", 1, true},
      {"/CN=x", "DNS:x.a.b.c", "-checkhost", ".b.c", 1, true},
      {"/CN=x", "DNS:b.c", "-checkhost", ".b.c", 0, true},
      // E-mail: the domain is case-insensitive, the local part exact.
      {"/CN=x", "email:Foo@Ex.COM", "-checkemail", "Foo@ex.com", 1, true},
      {"/CN=x", "email:Foo@Ex.COM", "-checkemail", "foo@Ex.COM", 0, true},
      {"/CN=x/emailAddress=a@b.c", "", "-checkemail", "a@B.C", 1, true},
      {"/CN=x/emailAddress=a@b.c", "DNS:a.b.c", "-checkemail", "a@b.c", 1, true},
      {"/CN=x/emailAddress=a@b.c", "email:z@b.c", "-checkemail", "a@b.c", 0, true},
      // IP addresses compare as bytes and never fall back to the subject.
      {"/CN=10.1.2.3", "IP:10.1.2.3,IP:::1", "-checkip", "10.1.2.3", 1, true},
      {"/CN=10.1.2.3", "IP:10.1.2.3,IP:::1", "-checkip", "0:0::1", 1, true},
      {"/CN=10.1.2.3", "IP:10.1.2.3,IP:::1", "-checkip", "10.1.2.4", 0, true},
      {"/CN=10.1.2.3", "", "-checkip", "10.1.2.3", 0, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.subject) + " [" + c.san + "] " + c.option + " " + c.value);
    // Rows with equal subject and names get the same file from the cache, while the certificate
    // object is parsed again for each row.
    fs::path path = MakeCert(c.subject, c.san);
    UniqueX509 x = Load(path);
    ASSERT_NE(x, nullptr);
    int got;
    std::string opt = c.option;
    if (opt == "-checkhost") {
      // A length of 0 stands for the whole string, and null means that the matched name is not
      // wanted.
      got = X509_check_host(x.get(), c.value, 0, 0, nullptr);
    } else if (opt == "-checkemail") {
      got = X509_check_email(x.get(), c.value, 0, 0);
    } else {
      got = X509_check_ip_asc(x.get(), c.value, 0);
    }
    EXPECT_EQ(got, c.expect);
    int theirs = OpensslCheck(path, c.option, c.value);
    if (c.openssl_agrees) {
      EXPECT_EQ(theirs, c.expect) << "openssl disagrees";
    } else {
      EXPECT_NE(theirs, c.expect) << "openssl now agrees";
    }
  }
}

TEST_F(X509v3Test, MatchingFlagsPeerNameAndMalformedInput) {
  UniqueX509 x = Load(MakeCert("/CN=d.e.f", "DNS:x.a.b.c,IP:10.1.2.3"));
  ASSERT_NE(x, nullptr);
  // The DNS entry hides the common name d.e.f until the flag asks for the subject to be checked as
  // well.
  EXPECT_EQ(X509_check_host(x.get(), "d.e.f", 0, 0, nullptr), 0);
  EXPECT_EQ(X509_check_host(x.get(), "d.e.f", 0, X509_CHECK_FLAG_ALWAYS_CHECK_SUBJECT, nullptr),
            1);
  // With ".b.c" as the checked name, the part of x.a.b.c in front of it is "x.a", two labels. The
  // single-label flag therefore refuses it but accepts ".a.b.c", which leaves only "x".
  EXPECT_EQ(X509_check_host(x.get(), ".b.c", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_host(x.get(), ".b.c", 0, X509_CHECK_FLAG_SINGLE_LABEL_SUBDOMAINS, nullptr),
            0);
  EXPECT_EQ(X509_check_host(x.get(), ".a.b.c", 0, X509_CHECK_FLAG_SINGLE_LABEL_SUBDOMAINS,
                            nullptr),
            1);
  // On a match the name is returned as spelled in the certificate, not as it was asked for. It is
  // an allocated string that the caller must release with OPENSSL_free.
  char *peer = nullptr;
  EXPECT_EQ(X509_check_host(x.get(), "X.A.B.C", 0, 0, &peer), 1);
  ASSERT_NE(peer, nullptr);
  EXPECT_STREQ(peer, "x.a.b.c");
  OPENSSL_free(peer);
  // A NUL inside the given length is malformed; a length of 0 means the whole string.
  EXPECT_EQ(X509_check_host(x.get(), "x.a.b.c\0.evil", 13, 0, nullptr), -2);
  EXPECT_EQ(X509_check_host(x.get(), "x.a.b.c", 7, 0, nullptr), 1);
  EXPECT_EQ(X509_check_host(x.get(), nullptr, 0, 0, nullptr), -2);
  EXPECT_EQ(X509_check_email(x.get(), "a\0b", 3, 0), -2);
  EXPECT_EQ(X509_check_ip_asc(x.get(), "10.1.2", 0), -2);
  EXPECT_EQ(X509_check_ip(x.get(), nullptr, 4, 0), -2);
  static const uint8_t kIp[] = {10, 1, 2, 3};
  // Raw addresses are compared by length and content. A length of 3 is not treated as malformed:
  // it simply equals no entry and gives 0.
  EXPECT_EQ(X509_check_ip(x.get(), kIp, 4, 0), 1);
  EXPECT_EQ(X509_check_ip(x.get(), kIp, 3, 0), 0);

  // Only an IP name: the common name is used unless the subject is never to be checked.
  UniqueX509 ip_only = Load(MakeCert("/CN=d.e.f", "IP:10.1.2.3"));
  // Without any DNS entry the subject serves as a fallback, and the never-check flag switches that
  // fallback off.
  EXPECT_EQ(X509_check_host(ip_only.get(), "d.e.f", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_host(ip_only.get(), "d.e.f", 0, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT,
                            nullptr),
            0);

  // Wildcards off: a wildcard name matches only its own text.
  UniqueX509 wild = Load(MakeCert("/CN=x", "DNS:*.b.c"));
  // With wildcards disabled, '*' is an ordinary character, so the name still matches itself when
  // it is asked for literally.
  EXPECT_EQ(X509_check_host(wild.get(), "a.b.c", 0, X509_CHECK_FLAG_NO_WILDCARDS, nullptr), 0);
  EXPECT_EQ(X509_check_host(wild.get(), "*.b.c", 0, X509_CHECK_FLAG_NO_WILDCARDS, nullptr), 1);
}

// One configuration with every kind of extension openssl can write: the printed extensions
// equal openssl's text, except where the text here is its own (key identifiers with their
// labels, and distribution points laid out one field per line).
TEST_F(X509v3Test, ExtensionsPrintAsOpensslDoes) {
  static const char kConf[] =
      "[req]\n"
      "distinguished_name = dn\n"
      "[dn]\n"
      "[v3]\n"
      "basicConstraints = critical,CA:TRUE,pathlen:1\n"
      "keyUsage = critical,digitalSignature,keyCertSign,cRLSign,decipherOnly\n"
      "extendedKeyUsage = serverAuth,clientAuth,1.2.3.4\n"
      "subjectAltName = DNS.1:a.b.c,IP:10.1.2.3,IP:2001:db8::1,email:x@y.z,URI:http://u/,"
      "RID:1.2.3.4,dirName:dirsec\n"
      "subjectKeyIdentifier = hash\n"
      "authorityKeyIdentifier = keyid:always,issuer:always\n"
      "crlDistributionPoints = URI:http://crl/a.crl,cdp\n"
      "certificatePolicies = ia5org,1.2.3.5,@pol\n"
      "authorityInfoAccess = OCSP;URI:http://ocsp/,caIssuers;URI:http://ca/\n"
      "policyConstraints = requireExplicitPolicy:1,inhibitPolicyMapping:2\n"
      "policyMappings = 1.2.3.5:1.2.3.6\n"
      "inhibitAnyPolicy = 3\n"
      "nsCertType = server,sslCA\n"
      "nsComment = hello there\n"
      "1.2.3.99 = ASN1:UTF8String:opaque\n"
      "nameConstraints = critical,permitted;DNS:.b.c,permitted;IP:10.0.0.0/255.0.0.0,"
      "permitted;IP:2001:db8::/ffff:ffff::,excluded;email:x@y.z,excluded;URI:.u.v\n"
      "[dirsec]\n"
      "CN = d\n"
      "O = e\n"
      "[cdp]\n"
      "fullname = URI:http://crl/b.crl\n"
      "reasons = keyCompromise,CACompromise\n"
      "[pol]\n"
      "policyIdentifier = 1.2.3.7\n"
      "CPS.1 = http://cps/\n"
      "userNotice.1 = @notice\n"
      "[notice]\n"
      "explicitText = Explicit\n"
      "organization = Org\n"
      "noticeNumbers = 1,2\n";
  fs::path conf = *dir_ / "ext.cnf";
  {
    // The inner block closes the stream, which flushes the text to disk before openssl is started
    // to read it.
    std::ofstream out(conf);
    out << kConf;
  }
  fs::path cert = *dir_ / "ext.der";
  int status = 0;
  // The serial number is fixed so that the authority key identifier text further down can be
  // written out in full, including "serial:4660".
  std::string out = RunCommand("openssl req -x509 -new -key " + (*dir_ / "key.pem").string() +
                                   " -subj /CN=x -set_serial 4660 -config " + conf.string() +
                                   " -extensions v3 -outform DER -out " + cert.string() + " 2>&1",
                               &status);
  ASSERT_EQ(status, 0) << out;
  std::string text = RunCommand(
      "openssl x509 -inform DER -in " + cert.string() + " -noout -text 2>&1", &status);
  ASSERT_EQ(status, 0);
  // The end marker is searched from the start of the extensions, because openssl also prints the
  // signature algorithm near the top of the certificate text, where the same characters occur.
  size_t from = text.find("        X509v3 extensions:\n");
  size_t to = text.find("    Signature Algorithm:", from);
  ASSERT_NE(from, std::string::npos);
  std::string theirs = text.substr(from, to - from);

  UniqueX509 x = Load(cert);
  ASSERT_NE(x, nullptr);
  BIO *bio = BIO_new(BIO_s_mem());
  // With an indent of 8 the extension titles land at column 12 and their values at column 16, the
  // same columns as in openssl's text. The splitter below depends on these columns.
  ASSERT_EQ(X509V3_extensions_print(bio, "X509v3 extensions", X509_get0_extensions(x.get()), 0,
                                    8),
            1);
  std::string ours = BioText(bio);
  BIO_free(bio);

  // Splits the text into extension blocks keyed by their title line. Empty lines are left out:
  // a multi-line value here ends with its own line end before the list's separating one.
  auto blocks = [](const std::string &t) {
    std::map<std::string, std::string> m;
    std::string key;
    // Skips the first line, the heading of the whole list, which belongs to no extension.
    size_t pos = t.find('\n') + 1;
    while (pos < t.size()) {
      size_t nl = t.find('\n', pos);
      std::string line = t.substr(pos, nl - pos);
      // A title has exactly 12 leading spaces; deeper lines belong to the title seen last. The
      // word critical is part of the title line, so comparing keys also compares criticality.
      if (line.rfind("            ", 0) == 0 && line[12] != ' ') {
        key = line;
      } else if (!line.empty()) {
        m[key] += line + "\n";
      }
      pos = nl + 1;
    }
    return m;
  };
  auto want = blocks(theirs), got = blocks(ours);
  // The sizes are compared before the loop, because looking up a missing title in got would insert
  // an empty block and change its size. Such an empty block then differs from openssl's text, so a
  // missing extension is reported under its title.
  EXPECT_EQ(want.size(), got.size());
  for (const auto &[title, body] : want) {
    SCOPED_TRACE(title);
    // These two are laid out differently here, so they are skipped and compared with literal text
    // after the loop.
    if (title.find("Authority Key Identifier") != std::string::npos ||
        title.find("CRL Distribution Points") != std::string::npos) {
      continue;
    }
    EXPECT_EQ(got[title], body);
  }
  const std::string &skid = got["            X509v3 Subject Key Identifier: "];
  // Sixteen characters are the indent, so a longer block holds at least some of the identifier
  // besides its line end. Dropping the indent lets the text be reused below: the certificate is
  // self-signed, so its authority key identifier must equal its subject key identifier.
  ASSERT_GT(skid.size(), 17u);
  EXPECT_EQ(got["            X509v3 Authority Key Identifier: "],
            "                keyid:" + skid.substr(16) + "                DirName:/CN=x\n" +
                "                serial:4660\n");
  // The splitter drops empty lines, so this comparison cannot see the blank line between two
  // points. That is why the unsplit text is searched afterwards.
  EXPECT_EQ(got["            X509v3 CRL Distribution Points: "],
            "                Full Name:\n"
            "                  URI:http://crl/a.crl\n"
            "                Full Name:\n"
            "                  URI:http://crl/b.crl\n"
            "                Reasons:\n"
            "                  Key Compromise, CA Compromise\n");
  // Each distribution point starts on a fresh line.
  EXPECT_NE(ours.find("Points: \n\n                Full Name:\n                  URI:http://crl/a.crl\n\n"),
            std::string::npos);
}

// Flattens a list to text such as {a,b}{c,-}. The dash stands for a null name or value, which
// keeps it apart from an empty string.
std::string ListText(const STACK_OF(CONF_VALUE) *list) {
  std::string out;
  for (size_t i = 0; i < sk_CONF_VALUE_num(list); i++) {
    const CONF_VALUE *v = sk_CONF_VALUE_value(list, i);
    out += std::string("{") + (v->name ? v->name : "-") + "," + (v->value ? v->value : "-") + "}";
  }
  return out;
}

TEST(X509v3UtilTest, ListsIntegersBooleansAndHex) {
  // Rows show that blanks around names and values are trimmed, that a newline ends the list early,
  // and that an empty name or value is refused. The error is the complete packed code, so the
  // library part is checked along with the reason.
  struct ListCase {
    const char *text;
    const char *want;  // null: refused
    uint32_t error;
  } lists[] = {
      {" a : b , c ", "{a,b}{c,-}", 0},
      {"a:b\nc:d", "{a,b}", 0},
      {"a", "{a,-}", 0},
      {"a:,b", nullptr, 0x1400007E},
      {"a,,b", nullptr, 0x1400007D},
      {"a:b,", nullptr, 0x1400007D},
      {"a:", nullptr, 0x1400007E},
      {"", nullptr, 0x1400007D},
  };
  for (const auto &c : lists) {
    SCOPED_TRACE(c.text);
    ERR_clear_error();
    STACK_OF(CONF_VALUE) *list = X509V3_parse_list(c.text);
    if (c.want == nullptr) {
      EXPECT_EQ(list, nullptr);
      EXPECT_EQ(ERR_peek_last_error(), c.error);
    } else {
      ASSERT_NE(list, nullptr);
      EXPECT_EQ(ListText(list), c.want);
    }
    // For a refused text the list is null, which the free call accepts.
    sk_CONF_VALUE_pop_free(list, X509V3_conf_free);
  }

  // The large values sit at the switch in printing: 2^126 needs 127 bits and is written in
  // decimal, while 2^127 needs 128 bits and is written in hex. The rows also fix that "-0" becomes
  // plain 0 and that "0X" works as well as "0x".
  struct IntCase {
    const char *text;
    const char *printed;  // null: refused
    uint32_t error;
  } ints[] = {
      {"-0", "0", 0},
      {"0", "0", 0},
      {"-12", "-12", 0},
      {"0x1F", "31", 0},
      {"-0X10", "-16", 0},
      {"170141183460469231731687303715884105728", "0x80000000000000000000000000000000", 0},
      {"0x40000000000000000000000000000000", "85070591730234615865843651857942052864", 0},
      {"-0x80000000000000000000000000000000", "-0x80000000000000000000000000000000", 0},
      {"0x", nullptr, 0x14000066},
      {"12a", nullptr, 0x14000066},
      {"", nullptr, 0x14000066},
      {"- 1", nullptr, 0x14000066},
      {nullptr, nullptr, 0x1400007F},  // 8,193 decimal digits, filled in below
  };
  std::string long_digits(8193, '1');
  // The table entry only points into long_digits, so that string must stay alive and unchanged
  // until the loop is over.
  ints[std::size(ints) - 1].text = long_digits.c_str();
  for (const auto &c : ints) {
    // Shortened so that a failure in the long row does not print thousands of digits.
    SCOPED_TRACE(std::string(c.text).substr(0, 40));
    ERR_clear_error();
    ASN1_INTEGER *aint = s2i_ASN1_INTEGER(nullptr, c.text);
    if (c.printed == nullptr) {
      EXPECT_EQ(aint, nullptr);
      EXPECT_EQ(ERR_peek_last_error(), c.error);
      continue;
    }
    ASSERT_NE(aint, nullptr);
    char *text = i2s_ASN1_INTEGER(nullptr, aint);
    EXPECT_STREQ(text, c.printed);
    OPENSSL_free(text);
    ASN1_INTEGER_free(aint);
  }
  // Null text is refused with a null result, just like text that does not parse.
  EXPECT_EQ(s2i_ASN1_INTEGER(nullptr, nullptr), nullptr);

  // Only these exact spellings count as true. The variable starts with the opposite value, so the
  // check also proves that the result was written; true is stored as 0xff, the byte DER uses for
  // it.
  for (const char *t : {"TRUE", "true", "Y", "y", "YES", "yes"}) {
    ASN1_BOOLEAN b = 0;
    EXPECT_EQ(X509V3_bool_from_string(t, &b), 1) << t;
    EXPECT_EQ(b, 0xff);
  }
  for (const char *t : {"FALSE", "false", "N", "n", "NO", "no"}) {
    ASN1_BOOLEAN b = 1;
    EXPECT_EQ(X509V3_bool_from_string(t, &b), 1) << t;
    EXPECT_EQ(b, 0);
  }
  // A mixed-case "Yes", an empty string and a digit are refused: spelling is matched as a whole
  // and not by ignoring case.
  for (const char *t : {"Yes", "On", "", "1"}) {
    ASN1_BOOLEAN b = 7;
    ERR_clear_error();
    EXPECT_EQ(X509V3_bool_from_string(t, &b), 0) << t;
    EXPECT_EQ(ERR_peek_last_error(), 0x14000078u);
  }
  // A configuration pair without a value, as the list parser produces for a bare word, must be
  // refused and not read as false.
  CONF_VALUE pair = {const_cast<char *>("sec"), const_cast<char *>("CA"), nullptr};
  ASN1_BOOLEAN b;
  EXPECT_EQ(X509V3_get_value_bool(&pair, &b), 0);

  // Octet strings from hex: colons between pairs are optional.
  struct HexCase {
    // Extra colons are skipped wherever a pair may start, so "::01::" is one byte. A colon inside
    // a pair, as in "1:02", is an illegal digit, while "012" ends with half a pair and has an
    // error of its own.
    const char *text;
    const char *hex;  // null: refused
    uint32_t error;
  } hexes[] = {
      {"01:02:03", "010203", 0},  {"010203", "010203", 0}, {"aB:cd", "abcd", 0},
      {"", "", 0},                {"::01::", "01", 0},     {"1:02", nullptr, 0x14000076},
      {"0x01", nullptr, 0x14000076}, {"012", nullptr, 0x14000092},
  };
  for (const auto &c : hexes) {
    SCOPED_TRACE(c.text);
    ERR_clear_error();
    ASN1_OCTET_STRING *oct = s2i_ASN1_OCTET_STRING(nullptr, nullptr, c.text);
    if (c.hex == nullptr) {
      EXPECT_EQ(oct, nullptr);
      EXPECT_EQ(ERR_peek_last_error(), c.error);
      continue;
    }
    ASSERT_NE(oct, nullptr);
    EXPECT_EQ(Hex(oct->data, oct->length), c.hex);
    // The printed form must parse back to the same bytes, and the empty string passes through this
    // as well. Both the text and the second object belong to the test.
    char *back = i2s_ASN1_OCTET_STRING(nullptr, oct);
    ASN1_OCTET_STRING *again = s2i_ASN1_OCTET_STRING(nullptr, nullptr, back);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(ASN1_OCTET_STRING_cmp(oct, again), 0);
    OPENSSL_free(back);
    ASN1_OCTET_STRING_free(again);
    ASN1_OCTET_STRING_free(oct);
  }
}

TEST_F(X509v3Test, EmailAndOcspCollection) {
  static const char kConf[] =
      "[req]\n"
      "distinguished_name = dn\n"
      "[dn]\n"
      "[v3]\n"
      "subjectAltName = email:a@b.c,email:z@b.c,DNS:x.y,email:a@b.c\n"
      "authorityInfoAccess = OCSP;URI:http://o2/,caIssuers;URI:http://ca/,OCSP;URI:http://o1/,"
      "OCSP;DNS:not.a.uri,OCSP;URI:http://o2/\n";
  fs::path conf = *dir_ / "collect.cnf";
  {
    std::ofstream out(conf);
    out << kConf;
  }
  fs::path cert = *dir_ / "collect.der";
  int status = 0;
  std::string out = RunCommand("openssl req -x509 -new -key " + (*dir_ / "key.pem").string() +
                                   " -subj '/CN=x/emailAddress=a@b.c/emailAddress=m@b.c' -config " +
                                   conf.string() + " -extensions v3 -outform DER -out " +
                                   cert.string() + " 2>&1",
                               &status);
  ASSERT_EQ(status, 0) << out;
  UniqueX509 x = Load(cert);
  ASSERT_NE(x, nullptr);
  // Joins the strings with semicolons and frees the list, so each collected list can be passed
  // only once.
  auto join = [](STACK_OF(char) *sk) {
    std::string s;
    for (size_t i = 0; i < sk_char_num(sk); i++) {
      s += std::string(sk_char_value(sk, i)) + ";";
    }
    X509_email_free(sk);
    return s;
  };
  // Addresses come from the subject and from the alternative names together: a and m from the one,
  // a and z from the other, each reported once.
  EXPECT_EQ(join(X509_get1_email(x.get())), "a@b.c;m@b.c;z@b.c;");
  // The configured order is o2, o1, o2, so the result shows that the list is sorted. The caIssuers
  // entry and the OCSP entry with a DNS location are left out, since only OCSP entries holding a
  // URI count.
  EXPECT_EQ(join(X509_get1_ocsp(x.get())), "http://o1/;http://o2/;");
  UniqueX509 bare = Load(MakeCert("/CN=x", ""));
  // Nothing found is reported as null and not as an empty list, so callers must check before
  // walking the result.
  EXPECT_EQ(X509_get1_email(bare.get()), nullptr);
  EXPECT_EQ(X509_get1_ocsp(bare.get()), nullptr);
}

// The DER path of a self-signed certificate made by openssl with the extension lines |exts|
// (configuration syntax, one per line) under the subject /CN=|name|.
fs::path MakeExtCert(const fs::path &dir, const std::string &name, const std::string &exts,
                     const std::string &extra_args = "") {
  // Unlike MakeCert, nothing is cached: the name picks both the files and the subject, so reusing
  // one in the same folder overwrites the earlier certificate. The name goes to the shell unquoted
  // and must stay a plain word, and key.pem must already be in the folder.
  fs::path conf = dir / (name + ".cnf");
  {
    std::ofstream out(conf);
    // The extension lines go last, directly below [v3], so several lines may be passed in one
    // string separated by newlines.
    out << "[req]\ndistinguished_name = dn\n[dn]\n[v3]\n" << exts << "\n";
  }
  fs::path cert = dir / (name + ".der");
  int status = 0;
  std::string out = RunCommand("openssl req -x509 -new -key " + (dir / "key.pem").string() +
                                   " -subj /CN=" + name + " -config " + conf.string() +
                                   " -extensions v3 " + extra_args + " -outform DER -out " +
                                   cert.string() + " 2>&1",
                               &status);
  EXPECT_EQ(status, 0) << out;
  return cert;
}

// The nine purposes, leaf and CA, against openssl's verdicts for the same certificates. Where
// openssl's CA test differs (it accepts keyCertSign or a Netscape CA type without basic
// constraints) the table says what is expected here.
TEST_F(X509v3Test, PurposesAgreeWithOpenssl) {
  // Each row is one certificate that is checked for nine purposes, as a leaf and as a CA. An entry
  // such as "1,1" in the last field means purpose 1 in the CA role, where the result must be the
  // opposite of openssl's.
  struct Case {
    const char *name;
    const char *exts;
    const char *differs;  // purposes (as "id,ca") where openssl says otherwise
  } cases[] = {
      {"plain", "subjectKeyIdentifier = hash", ""},
      {"ca", "basicConstraints = critical,CA:TRUE", ""},
      {"noca", "basicConstraints = CA:FALSE", ""},
      {"ku_sig", "keyUsage = digitalSignature", ""},
      {"ku_enc", "keyUsage = keyEncipherment", ""},
      {"ku_crl", "keyUsage = cRLSign", ""},
      {"ku_cert_nobc", "keyUsage = keyCertSign", "1,1;2,1;3,1;4,1;5,1;6,1;8,1;9,1"},
      {"ku_cert_ca", "basicConstraints = CA:TRUE\nkeyUsage = keyCertSign,cRLSign", ""},
      {"eku_server", "extendedKeyUsage = serverAuth", ""},
      {"eku_client", "extendedKeyUsage = clientAuth", ""},
      {"eku_any", "extendedKeyUsage = anyExtendedKeyUsage", ""},
      {"eku_email", "extendedKeyUsage = emailProtection", ""},
      {"ts_crit", "extendedKeyUsage = critical,timeStamping", ""},
      {"ts_noncrit", "extendedKeyUsage = timeStamping", ""},
      {"ts_server", "extendedKeyUsage = critical,timeStamping,serverAuth", ""},
      {"ts_ku", "extendedKeyUsage = critical,timeStamping\nkeyUsage = digitalSignature", ""},
      {"ns_server", "nsCertType = server", ""},
      {"ns_client", "nsCertType = client,email", ""},
      {"ns_ca", "nsCertType = sslCA,emailCA", "1,1;2,1;3,1;4,1;5,1;6,1;8,1;9,1"},
      {"ns_ca_bc", "basicConstraints = CA:TRUE\nnsCertType = emailCA", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    fs::path cert = MakeExtCert(*dir_, c.name, c.exts);
    int status = 0;
    std::string text = RunCommand(
        "openssl x509 -inform DER -in " + cert.string() + " -noout -purpose 2>&1", &status);
    ASSERT_EQ(status, 0);
    UniqueX509 x = Load(cert);
    ASSERT_NE(x, nullptr);
    for (int id = 1; id <= 9; id++) {
      // Two steps are needed because the lookup by identifier returns a position in the table, and
      // the accessor takes that position and not the identifier.
      const X509_PURPOSE *xp = X509_PURPOSE_get0(X509_PURPOSE_get_by_id(id));
      ASSERT_NE(xp, nullptr);
      for (int ca = 0; ca <= 1; ca++) {
        std::string line = std::string(X509_PURPOSE_get0_name(xp)) + (ca ? " CA" : "") + " : ";
        // The newline in front anchors the search at the start of a line, so a purpose name that
        // forms the end of a longer one is not found there. The " : " at the end keeps a leaf line
        // apart from its CA line.
        size_t pos = text.find("\n" + line);
        ASSERT_NE(pos, std::string::npos) << line;
        // Only the three letters after the separator are compared, so anything openssl adds behind
        // "Yes" still counts as acceptance.
        bool theirs = text.compare(pos + 1 + line.size(), 3, "Yes") == 0;
        bool ours = X509_check_purpose(x.get(), id, ca) == 1;
        std::string key = std::to_string(id) + "," + std::to_string(ca);
        // Semicolons are put around both the list and the key so that only whole entries match,
        // the first and last ones included.
        bool differs = (";" + std::string(c.differs) + ";").find(";" + key + ";") !=
                       std::string::npos;
        EXPECT_EQ(ours, differs ? !theirs : theirs) << line;
      }
    }
  }
}

TEST_F(X509v3Test, CacheFlagsAndIssuerChecks) {
  UniqueX509 plain = Load(MakeExtCert(*dir_, "flags_plain", "subjectKeyIdentifier = hash"));
  // When the extension is absent, every usage bit is set: an unrestricted certificate then passes
  // any test of single bits. This must not be mistaken for a failure value; an invalid certificate
  // gives 0 instead, as checked further down.
  EXPECT_EQ(X509_get_key_usage(plain.get()), 0xffffffffu);
  EXPECT_EQ(X509_get_extended_key_usage(plain.get()), 0xffffffffu);
  // No path length is reported as -1, because 0 is a meaningful limit.
  EXPECT_EQ(X509_get_pathlen(plain.get()), -1);
  EXPECT_NE(X509_get0_subject_key_id(plain.get()), nullptr);
  uint32_t flags = X509_get_extension_flags(plain.get());
  EXPECT_EQ(flags & (EXFLAG_SI | EXFLAG_SS | EXFLAG_SET), uint32_t{EXFLAG_SI | EXFLAG_SS |
                                                                    EXFLAG_SET});
  EXPECT_EQ(X509_check_ca(plain.get()), 0);
  // Purpose -1 asks for no particular use and succeeds, whereas 10 lies outside the table and
  // fails.
  EXPECT_EQ(X509_check_purpose(plain.get(), -1, 0), 1);
  EXPECT_EQ(X509_check_purpose(plain.get(), 10, 0), 0);
  EXPECT_EQ(X509_PURPOSE_get_by_sname("any"), 6);
  EXPECT_EQ(X509_PURPOSE_get_by_sname("nope"), -1);
  EXPECT_EQ(X509_PURPOSE_get_count(), 9);
  int id = 0;
  ERR_clear_error();
  // Setting validates the identifier first, so 10 is rejected while 9, the last of the nine, is
  // stored.
  EXPECT_EQ(X509_PURPOSE_set(&id, 10), 0);
  EXPECT_EQ(PeekReason(), static_cast<unsigned>(X509V3_R_INVALID_PURPOSE));
  EXPECT_EQ(X509_PURPOSE_set(&id, 9), 1);
  EXPECT_EQ(id, 9);

  UniqueX509 ca = Load(MakeExtCert(*dir_, "flags_ca",
                                   "basicConstraints = critical,CA:TRUE,pathlen:2\n"
                                   "keyUsage = keyCertSign,decipherOnly\n"
                                   "extendedKeyUsage = serverAuth,OCSPSigning,1.2.3.4"));
  EXPECT_EQ(X509_get_pathlen(ca.get()), 2);
  // decipherOnly is the ninth key usage bit and so lies in the second byte of the bit string; this
  // shows that both bytes end up in the cached value.
  EXPECT_EQ(X509_get_key_usage(ca.get()), uint32_t{KU_KEY_CERT_SIGN | KU_DECIPHER_ONLY});
  EXPECT_EQ(X509_get_extended_key_usage(ca.get()), uint32_t{XKU_SSL_SERVER | XKU_OCSP_SIGN});
  EXPECT_EQ(X509_check_ca(ca.get()), 1);

  // Two basic constraints, or a path length on a non-CA: invalid for every purpose.
  UniqueX509 twice = Load(MakeExtCert(*dir_, "flags_twice",
                                      "basicConstraints = CA:TRUE\n"
                                      "keyUsage = digitalSignature\n"
                                      "1.3.6.1.5.5.7.1.99 = ASN1:NULL",
                                      ""));
  // openssl refuses to write a second basicConstraints line, so the duplicate is made here.
  {
    // Adding appends a copy at the end (-1), so the pointer into the certificate stays owned by
    // the certificate.
    X509_EXTENSION *bc = X509_get_ext(twice.get(), X509_get_ext_by_NID(twice.get(),
                                                                        NID_basicConstraints, -1));
    ASSERT_EQ(X509_add_ext(twice.get(), bc, -1), 1);
    // Re-encodes the signed part so that serialising does not reuse the bytes cached from the
    // original file. The signature no longer fits afterwards, which does not matter because
    // nothing here verifies it.
    ASSERT_GT(i2d_re_X509_tbs(twice.get(), nullptr), 0);
    // The first call only measures, the second writes. Parsing the result into a new object makes
    // the extension cache be computed from the duplicated list and not taken over from the object
    // loaded before.
    std::vector<uint8_t> der(static_cast<size_t>(i2d_X509(twice.get(), nullptr)));
    uint8_t *p = der.data();
    i2d_X509(twice.get(), &p);
    const uint8_t *q = der.data();
    twice.reset(d2i_X509(nullptr, &q, static_cast<long>(der.size())));
    ASSERT_NE(twice, nullptr);
  }
  // The invalid flag overrides the rest: key usage reads as 0 although the extension lists
  // digitalSignature, and each purpose is refused in both roles.
  EXPECT_NE(X509_get_extension_flags(twice.get()) & EXFLAG_INVALID, 0u);
  EXPECT_EQ(X509_get_key_usage(twice.get()), 0u);
  for (int p = 1; p <= 9; p++) {
    EXPECT_EQ(X509_check_purpose(twice.get(), p, 0), 0) << p;
    EXPECT_EQ(X509_check_purpose(twice.get(), p, 1), 0) << p;
  }
  UniqueX509 leaf_pathlen =
      Load(MakeExtCert(*dir_, "flags_pathlen", "basicConstraints = CA:FALSE,pathlen:1"));
  EXPECT_NE(X509_get_extension_flags(leaf_pathlen.get()) & EXFLAG_INVALID, 0u);
  // A path length stated on a certificate that is not a CA is not passed on as a limit.
  EXPECT_EQ(X509_get_pathlen(leaf_pathlen.get()), -1);

  // Self-issued without keyCertSign is not self-signed.
  UniqueX509 si = Load(MakeExtCert(*dir_, "flags_si", "keyUsage = digitalSignature"));
  flags = X509_get_extension_flags(si.get());
  // Subject and issuer are equal, which makes it self-issued. Key usage lacks keyCertSign, so the
  // certificate may not have signed itself and the second flag stays clear.
  EXPECT_NE(flags & EXFLAG_SI, 0u);
  EXPECT_EQ(flags & EXFLAG_SS, 0u);

  // A critical issuer alternative name is not handled; a critical basic constraints is.
  UniqueX509 crit = Load(MakeExtCert(*dir_, "flags_crit", "issuerAltName = critical,DNS:a.b"));
  EXPECT_NE(X509_get_extension_flags(crit.get()) & EXFLAG_CRITICAL, 0u);
  EXPECT_EQ(X509_get_extension_flags(ca.get()) & EXFLAG_CRITICAL, 0u);

  // A v1 self-signed certificate is a CA without basic constraints.
  fs::path v3 = *dir_ / "v1_from.der", v1 = *dir_ / "v1.der";
  int status = 0;
  // Two steps: req writes an ordinary certificate, then x509 drops its extensions and signs it
  // again, which yields version 1. The version is asserted below, so an openssl that behaves
  // differently is noticed before the flags are judged.
  std::string out = RunCommand(
      "openssl req -x509 -new -key " + (*dir_ / "key.pem").string() +
          " -subj /CN=v1 -config /dev/null -outform DER -out " + v3.string() +
          " 2>&1 && openssl x509 -inform DER -in " + v3.string() + " -outform DER -out " +
          v1.string() + " -signkey " + (*dir_ / "key.pem").string() + " -clrext 2>&1",
      &status);
  ASSERT_EQ(status, 0) << out;
  UniqueX509 v1x = Load(v1);
  ASSERT_NE(v1x, nullptr);
  ASSERT_EQ(X509_get_version(v1x.get()), X509_VERSION_1);
  EXPECT_NE(X509_get_extension_flags(v1x.get()) & EXFLAG_V1, 0u);
  // A version 1 certificate cannot carry basic constraints, so being self-signed is enough. The
  // version 3 certificate without the extension, checked next, gets no such allowance.
  EXPECT_EQ(X509_check_ca(v1x.get()), 1);
  EXPECT_EQ(X509_check_ca(plain.get()), 0);

  // Issuer checks: 29 for a name mismatch, 30 and 31 for authority key mismatches, 32 for an
  // issuer that may not sign certificates.
  UniqueX509 other = Load(MakeExtCert(*dir_, "other", "subjectKeyIdentifier = hash"));
  // The first argument is the issuer. Both certificates hold the same key, so the differing names
  // are what cause the refusal.
  EXPECT_EQ(X509_check_issued(other.get(), plain.get()), 29);
  EXPECT_EQ(X509_check_issued(plain.get(), plain.get()), 0);
  // The names match, so the check gets as far as key usage, where the missing keyCertSign is
  // reported.
  EXPECT_EQ(X509_check_issued(si.get(), si.get()), 32);

  // The identifier is built by hand so that one field at a time can disagree with the certificate.
  // Fields left null are not compared.
  AUTHORITY_KEYID *akid = AUTHORITY_KEYID_new();
  akid->keyid = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(akid->keyid, reinterpret_cast<const uint8_t *>("\x01\x02"), 2);
  EXPECT_EQ(X509_check_akid(plain.get(), akid), 30);
  // The pointer is cleared after the free for two reasons: the next check must reach the serial
  // number without stopping at the key identifier, and AUTHORITY_KEYID_free would otherwise
  // release the same string again.
  ASN1_OCTET_STRING_free(akid->keyid);
  akid->keyid = nullptr;
  akid->serial = ASN1_INTEGER_new();
  ASN1_INTEGER_set_uint64(akid->serial, 1);
  EXPECT_EQ(X509_check_akid(plain.get(), akid), 31);
  ASN1_INTEGER_free(akid->serial);
  // The serial number inside the certificate is only borrowed, so a duplicate is stored, because
  // the structure frees its fields.
  akid->serial = ASN1_INTEGER_dup(X509_get0_serialNumber(plain.get()));
  EXPECT_EQ(X509_check_akid(plain.get(), akid), 0);
  // Without an authority key identifier there is nothing that could disagree.
  EXPECT_EQ(X509_check_akid(plain.get(), nullptr), 0);
  AUTHORITY_KEYID_free(akid);
}

// Name constraints against openssl verify: a CA with the constraints |nc| issues a leaf with
// the subject |subject| and alternative names |san|; the check here must give openssl's code.
TEST_F(X509v3Test, NameConstraintsAgreeWithOpensslVerify) {
  // A row is decided by types first: an e-mail constraint leaves the DNS name x.y alone, while an
  // IPv4 constraint also governs IPv6 addresses, since both are IP names. For DNS:b.c, a.b.c lies
  // below it but ab.c does not, as a match must begin at a label boundary.
  struct Case {
    const char *nc;
    const char *subject;
    const char *san;  // empty: none
    int expect;
    int openssl;  // openssl verify's code where it differs, else -1
  } cases[] = {
      {"permitted;DNS:b.c", "/CN=leaf", "DNS:a.b.c", 0, -1},
      {"permitted;DNS:b.c", "/CN=leaf", "DNS:b.c", 0, -1},
      {"permitted;DNS:b.c", "/CN=leaf", "DNS:ab.c", 47, -1},
      {"permitted;DNS:.b.c", "/CN=leaf", "DNS:a.b.c", 0, -1},
      {"permitted;DNS:.b.c", "/CN=leaf", "DNS:b.c", 47, -1},
      {"permitted;email:.b.c", "/CN=leaf", "DNS:x.y", 0, -1},
      {"permitted;IP:10.0.0.0/255.0.0.0", "/CN=leaf", "IP:10.1.2.3", 0, -1},
      {"permitted;IP:10.0.0.0/255.0.0.0", "/CN=leaf", "IP:11.0.0.1", 47, -1},
      {"permitted;IP:10.0.0.0/255.0.0.0", "/CN=leaf", "IP:2001:db8::1", 47, -1},
      {"permitted;IP:2001:db8::/ffff:ffff::", "/CN=leaf", "IP:2001:db8::1", 0, -1},
      {"permitted;email:b.c", "/CN=leaf", "email:x@b.c", 0, -1},
      {"permitted;email:b.c", "/CN=leaf", "email:x@a.b.c", 47, -1},
      {"permitted;email:.b.c", "/CN=leaf", "email:x@a.b.c", 0, -1},
      {"permitted;email:x@b.c", "/CN=leaf", "email:x@B.C", 0, -1},
      {"permitted;email:x@b.c", "/CN=leaf", "email:X@b.c", 47, -1},
      {"excluded;email:b.c", "/CN=leaf/emailAddress=z@b.c", "", 48, -1},
      {"permitted;URI:.b.c", "/CN=leaf", "URI:http://a.b.c/x", 0, -1},
      {"permitted;URI:.b.c", "/CN=leaf", "URI:http://b.c/x", 47, -1},
      {"excluded;URI:a.b.c", "/CN=leaf", "URI:https://a.b.c:443/", 48, -1},
      {"excluded;DNS:a.b.c", "/CN=leaf", "DNS:x.a.b.c", 48, -1},
      {"permitted;dirName:dn_o", "/O=org/CN=leaf", "", 0, -1},
      {"permitted;dirName:dn_o", "/O=other/CN=leaf", "", 47, -1},
      // Stricter than openssl: a wildcard that could name an excluded host is refused.
      {"excluded;DNS:a.b.c", "/CN=leaf", "DNS:*.b.c", 48, 0},
      // Names whose syntax cannot be checked safely are refused; openssl lets them through.
      {"permitted;URI:.b.c", "/CN=leaf", "URI:http://user@a.b.c/", 53, 0},
      {"permitted;email:b.c", "/CN=leaf", "email:x@@b.c", 53, 0},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.nc) + " / " + c.subject + " / " + c.san);
    std::string tag = "nc" + std::to_string(n++);
    fs::path conf = *dir_ / (tag + ".cnf");
    {
      std::ofstream out(conf);
      // One file serves both certificates: [ca] holds the constraints, [leaf] the names, and
      // [dn_o] is the section that the directory name rows refer to. The alternative name line is
      // left out entirely when the row has none.
      out << "[req]\ndistinguished_name = dn\n[dn]\n[ca]\nbasicConstraints = critical,CA:TRUE\n"
             "keyUsage = keyCertSign,cRLSign\nsubjectKeyIdentifier = hash\n"
             "nameConstraints = critical,"
          << c.nc << "\n[leaf]\nbasicConstraints = CA:FALSE\n"
          << (c.san[0] != '\0' ? std::string("subjectAltName = ") + c.san + "\n" : "")
          << "[dn_o]\nO = org\n";
    }
    std::string key = (*dir_ / "key.pem").string();
    fs::path ca = *dir_ / (tag + "_ca.pem"), leaf = *dir_ / (tag + "_leaf.pem");
    int status = 0;
    // Makes the CA, then pipes a request for the leaf into the command that signs it. In the shell
    // the pipe binds tighter than &&, so the leaf is only attempted once the CA has been written.
    std::string out = RunCommand(
        "openssl req -x509 -new -key " + key + " -subj /CN=ncca -config " + conf.string() +
            " -extensions ca -out " + ca.string() + " 2>&1 && openssl req -new -key " + key +
            " -subj '" + c.subject + "' -config " + conf.string() +
            " 2>&1 | openssl x509 -req -CA " + ca.string() + " -CAkey " + key +
            " -set_serial 7 -extfile " + conf.string() + " -extensions leaf -out " +
            leaf.string() + " 2>&1",
        &status);
    ASSERT_EQ(status, 0) << out;
    // The exit status is not asserted here, since a refusal is a normal result for many rows; the
    // code is taken from the text.
    std::string verdict = RunCommand("openssl verify -CAfile " + ca.string() + " " +
                                         leaf.string() + " 2>&1",
                                     &status);
    // The number follows the word "error " (six characters), and atoi stops at the blank behind
    // it, so "error 47 at ..." gives 47. Without that word the chain was accepted and the code
    // stays 0.
    int theirs = 0;
    size_t e = verdict.find("error ");
    if (e != std::string::npos) {
      theirs = atoi(verdict.c_str() + e + 6);
    }
    EXPECT_EQ(theirs, c.openssl >= 0 ? c.openssl : c.expect) << verdict;

    // Load reads DER only, while openssl verify was given PEM, so each certificate is converted
    // next to its source under the same name with another extension.
    auto load_pem = [](const fs::path &path) {
      fs::path der = path;
      der.replace_extension(".der");
      int st = 0;
      RunCommand("openssl x509 -in " + path.string() + " -outform DER -out " + der.string(),
                 &st);
      EXPECT_EQ(st, 0);
      return Load(der);
    };
    UniqueX509 cax = load_pem(ca), leafx = load_pem(leaf);
    ASSERT_NE(cax, nullptr);
    ASSERT_NE(leafx, nullptr);
    auto *nc = static_cast<NAME_CONSTRAINTS *>(
        X509_get_ext_d2i(cax.get(), NID_nameConstraints, nullptr, nullptr));
    ASSERT_NE(nc, nullptr);
    // The constraints are passed in directly, so only names are judged here; signatures and the
    // rest of the chain play no part on this side. The result 0 means allowed.
    EXPECT_EQ(NAME_CONSTRAINTS_check(leafx.get(), nc), c.expect);
    NAME_CONSTRAINTS_free(nc);
  }
}

TEST(X509v3NameConstraintsTest, OwnRulesAndCostBound) {
  // Builds constraints from pairs such as "permitted;DNS" and "b.c" by calling the method's own
  // list conversion, with no context. X509V3_add_value creates the list at the first pair and
  // copies the text, so the list is freed here. The result belongs to the caller and is null when
  // a pair is refused.
  auto make_nc = [](const std::vector<std::pair<const char *, const char *>> &pairs) {
    STACK_OF(CONF_VALUE) *vals = nullptr;
    for (const auto &[n, v] : pairs) {
      X509V3_add_value(n, v, &vals);
    }
    const X509V3_EXT_METHOD *m = X509V3_EXT_get_nid(NID_nameConstraints);
    auto *nc = static_cast<NAME_CONSTRAINTS *>(m->v2i(m, nullptr, vals));
    sk_CONF_VALUE_pop_free(vals, X509V3_conf_free);
    return nc;
  };
  // Builds an unsigned certificate in memory holding just a common name and alternative names,
  // which is what the constraint checks read. IP entries are converted from text to bytes; the
  // other types are stored as IA5 strings, so a type with another kind of value cannot be passed.
  auto leaf = [](const char *cn, const std::vector<std::pair<int, std::string>> &alts) {
    X509 *x = X509_new();
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const uint8_t *>(cn), -1, -1, 0);
    GENERAL_NAMES *gens = GENERAL_NAMES_new();
    for (const auto &[type, text] : alts) {
      GENERAL_NAME *gen = GENERAL_NAME_new();
      if (type == GEN_IPADD) {
        GENERAL_NAME_set0_value(gen, type, a2i_IPADDRESS(text.c_str()));
      } else {
        ASN1_IA5STRING *s = ASN1_IA5STRING_new();
        ASN1_STRING_set(s, text.data(), static_cast<ossl_ssize_t>(text.size()));
        GENERAL_NAME_set0_value(gen, type, s);
      }
      sk_GENERAL_NAME_push(gens, gen);
    }
    // An empty list gives no extension at all instead of an extension without names.
    if (!alts.empty()) {
      X509_add1_ext_i2d(x, NID_subjectAltName, gens, 0, 0);
    }
    GENERAL_NAMES_free(gens);
    return UniqueX509(x);
  };

  // Configuration syntax.
  ERR_clear_error();
  // A key needs a prefix, a semicolon and a type. The first case lacks the type, the second has a
  // prefix that is neither permitted nor excluded.
  EXPECT_EQ(make_nc({{"permitted", "a.b"}}), nullptr);
  EXPECT_EQ(PeekReason(), static_cast<unsigned>(X509V3_R_INVALID_SYNTAX));
  EXPECT_EQ(make_nc({{"allowed;DNS", "a.b"}}), nullptr);

  // A minimum given explicitly: 49.
  NAME_CONSTRAINTS *nc = make_nc({{"permitted;DNS", "b.c"}});
  ASSERT_NE(nc, nullptr);
  // The subtree still belongs to the constraints. A new integer has the value zero, so the refusal
  // comes from the field being present and not from its size. The name itself would be permitted.
  GENERAL_SUBTREE *sub = sk_GENERAL_SUBTREE_value(nc->permittedSubtrees, 0);
  sub->minimum = ASN1_INTEGER_new();
  UniqueX509 x = leaf("x", {{GEN_DNS, "a.b.c"}});
  EXPECT_EQ(NAME_CONSTRAINTS_check(x.get(), nc), 49);
  NAME_CONSTRAINTS_free(nc);

  // A mask that is not a run of leading ones: 53.
  nc = make_nc({{"permitted;IP", "10.0.0.0/255.0.255.0"}});
  ASSERT_NE(nc, nullptr);
  x = leaf("x", {{GEN_IPADD, "10.1.2.3"}});
  EXPECT_EQ(NAME_CONSTRAINTS_check(x.get(), nc), 53);
  NAME_CONSTRAINTS_free(nc);

  // Other-name subtrees are not supported: 51 for a name of that type.
  nc = make_nc({{"permitted;DNS", "b.c"}});
  // Pushed onto the permitted list, which takes ownership. A certificate with a registered
  // identifier has to be built by hand because the helper above only makes IP and text names.
  GENERAL_SUBTREE *rid = GENERAL_SUBTREE_new();
  GENERAL_NAME_set0_value(rid->base, GEN_RID, OBJ_txt2obj("1.2.3", 1));
  sk_GENERAL_SUBTREE_push(nc->permittedSubtrees, rid);
  X509 *rx = X509_new();
  GENERAL_NAMES *gens = GENERAL_NAMES_new();
  GENERAL_NAME *gen = GENERAL_NAME_new();
  GENERAL_NAME_set0_value(gen, GEN_RID, OBJ_txt2obj("1.2.4", 1));
  sk_GENERAL_NAME_push(gens, gen);
  X509_add1_ext_i2d(rx, NID_subjectAltName, gens, 0, 0);
  GENERAL_NAMES_free(gens);
  EXPECT_EQ(NAME_CONSTRAINTS_check(rx, nc), 51);
  X509_free(rx);

  // Common names: two labels with a space are refused under a DNS constraint; one label is
  // skipped; a host-like name is checked.
  EXPECT_EQ(NAME_CONSTRAINTS_check_CN(leaf("J. Smith", {}).get(), nc), 53);
  EXPECT_EQ(NAME_CONSTRAINTS_check_CN(leaf("Smith", {}).get(), nc), 0);
  EXPECT_EQ(NAME_CONSTRAINTS_check_CN(leaf("a.b.c", {}).get(), nc), 0);
  EXPECT_EQ(NAME_CONSTRAINTS_check_CN(leaf("a.x.y", {}).get(), nc), 47);
  NAME_CONSTRAINTS_free(nc);
  NAME_CONSTRAINTS *ip_only = make_nc({{"permitted;IP", "10.0.0.0/255.0.0.0"}});
  // Without a DNS subtree the common name is not treated as a host, so even the odd form is
  // accepted.
  EXPECT_EQ(NAME_CONSTRAINTS_check_CN(leaf("J. Smith", {}).get(), ip_only), 0);
  NAME_CONSTRAINTS_free(ip_only);

  // 1,100 names against 1,000 subtrees exceed the cost bound: 1, without evaluating them.
  std::vector<std::pair<const char *, const char *>> many;
  std::vector<std::string> texts;
  texts.reserve(1000);
  for (int i = 0; i < 1000; i++) {
    texts.push_back("h" + std::to_string(i) + ".b.c");
  }
  // The pairs hold raw pointers into the strings, so they are collected only after the vector is
  // complete. A vector that grows may move its strings and would leave earlier pointers dangling.
  for (const auto &t : texts) {
    many.push_back({"permitted;DNS", t.c_str()});
  }
  nc = make_nc(many);
  ASSERT_NE(nc, nullptr);
  std::vector<std::pair<int, std::string>> alts;
  for (int i = 0; i < 1100; i++) {
    alts.push_back({GEN_DNS, "n" + std::to_string(i) + ".b.c"});
  }
  // 1,100 names times 1,000 subtrees make 1,100,000 comparisons, above the limit, while 1,000
  // times 1,000 stay below it and are carried out. The second result is then a real mismatch:
  // n0.b.c is not below any of h0.b.c to h999.b.c.
  EXPECT_EQ(NAME_CONSTRAINTS_check(leaf("x", alts).get(), nc), 1);
  alts.resize(1000);
  EXPECT_EQ(NAME_CONSTRAINTS_check(leaf("x", alts).get(), nc), 47);
  NAME_CONSTRAINTS_free(nc);
}

// Every extension of one configuration section, built here from the same text, has the
// criticality and the exact value bytes openssl req writes.
TEST_F(X509v3Test, GenerationMatchesOpensslReq) {
  static const char kConf[] =
      "[req]\n"
      "distinguished_name = dn\n"
      "[dn]\n"
      "[v3]\n"
      "subjectKeyIdentifier = hash\n"
      "authorityKeyIdentifier = keyid:always\n"
      "basicConstraints = critical,CA:TRUE,pathlen:1\n"
      "keyUsage = critical, digitalSignature, Certificate Sign, cRLSign, decipherOnly\n"
      "extendedKeyUsage = serverAuth,clientAuth,1.2.3.4,timeStamping\n"
      "subjectAltName = DNS.1:a.b.c,DNS.2:*.d.e,IP:10.1.2.3,IP:2001:db8::1,email:x@y.z,"
      "URI:http://u/,RID:1.2.3.4,dirName:dirsec,email:copy\n"
      "issuerAltName = DNS:issuer.example,issuer:copy\n"
      "crlDistributionPoints = URI:http://crl/a.crl,cdp\n"
      "certificatePolicies = ia5org,1.2.3.5,@pol\n"
      "authorityInfoAccess = OCSP;URI:http://ocsp/,caIssuers;URI:http://ca/\n"
      "subjectInfoAccess = 1.3.6.1.5.5.7.48.5;URI:http://repo/\n"
      "policyConstraints = requireExplicitPolicy:1,inhibitPolicyMapping:2\n"
      "policyMappings = 1.2.3.5:1.2.3.6,1.2.3.7:1.2.3.8\n"
      "inhibitAnyPolicy = 3\n"
      "nameConstraints = permitted;DNS:.b.c,permitted;IP:10.0.0.0/255.0.0.0,"
      "excluded;email:x@y.z,excluded;dirName:dirsec\n"
      "nsCertType = server,sslCA\n"
      "nsComment = hello there\n"
      "1.2.3.99 = DER:01:02:03\n"
      "1.2.3.100 = critical,DER:0a0b\n"
      "[dirsec]\n"
      "CN = d\n"
      "O = e\n"
      "[cdp]\n"
      "fullname = URI:http://crl/b.crl\n"
      "reasons = keyCompromise,CACompromise\n"
      "CRLissuer = dirName:dirsec\n"
      "[pol]\n"
      "policyIdentifier = 1.2.3.7\n"
      "CPS.1 = http://cps/\n"
      "userNotice.1 = @notice\n"
      "[notice]\n"
      "explicitText = Explicit\n"
      "organization = Org\n"
      "noticeNumbers = 1,2\n";
  fs::path conf_path = *dir_ / "gen.cnf";
  {
    std::ofstream out(conf_path);
    out << kConf;
  }
  fs::path cert = *dir_ / "gen.der";
  int status = 0;
  // The e-mail address in the subject is there for the "email:copy" entry, and the fixed serial
  // keeps the certificate's contents known.
  std::string out = RunCommand(
      "openssl req -x509 -new -key " + (*dir_ / "key.pem").string() +
          " -subj '/CN=gen/emailAddress=s@t.u' -set_serial 4660 -config " + conf_path.string() +
          " -extensions v3 -outform DER -out " + cert.string() + " 2>&1",
      &status);
  ASSERT_EQ(status, 0) << out;
  UniqueX509 theirs = Load(cert);
  ASSERT_NE(theirs, nullptr);

  BIO *bio = BIO_new_mem_buf(kConf, sizeof(kConf) - 1);
  UniqueConf conf(NCONF_new(nullptr));
  ASSERT_EQ(NCONF_load_bio(conf.get(), bio, nullptr), 1);
  BIO_free(bio);
  // The openssl certificate stands in as subject (its key and e-mail) and, self-signed, as the
  // issuer (its key identifier and alternative names).
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, theirs.get(), theirs.get(), nullptr, nullptr, 0);
  X509V3_set_nconf(&ctx, conf.get());

  const STACK_OF(CONF_VALUE) *section = NCONF_get_section(conf.get(), "v3");
  ASSERT_NE(section, nullptr);
  for (size_t i = 0; i < sk_CONF_VALUE_num(section); i++) {
    const CONF_VALUE *val = sk_CONF_VALUE_value(section, i);
    SCOPED_TRACE(val->name);
    ERR_clear_error();
    X509_EXTENSION *ext = X509V3_EXT_nconf(conf.get(), &ctx, val->name, val->value);
    ASSERT_NE(ext, nullptr) << ERR_reason_error_string(ERR_peek_last_error());
    int idx = X509_get_ext_by_OBJ(theirs.get(), X509_EXTENSION_get_object(ext), -1);
    ASSERT_GE(idx, 0);
    const X509_EXTENSION *want = X509_get_ext(theirs.get(), idx);
    EXPECT_EQ(X509_EXTENSION_get_critical(ext), X509_EXTENSION_get_critical(want));
    const ASN1_OCTET_STRING *a = X509_EXTENSION_get_data(ext), *b = X509_EXTENSION_get_data(want);
    // The encoded values are compared as hex so that a failure shows both byte strings. Equal
    // bytes imply equal order, tags and lengths, which a comparison of decoded values would not
    // show.
    EXPECT_EQ(Hex(a->data, a->length), Hex(b->data, b->length));
    X509_EXTENSION_free(ext);
  }

  // The whole section onto a certificate, replacing what is there: one of each.
  UniqueX509 copy(X509_dup(theirs.get()));
  X509V3_set_ctx(&ctx, theirs.get(), copy.get(), nullptr, nullptr, X509V3_CTX_REPLACE);
  X509V3_set_nconf(&ctx, conf.get());
  ASSERT_EQ(X509V3_EXT_add_nconf(conf.get(), &ctx, "v3", copy.get()), 1);
  // Each configured type replaces the one already there, so the total must not change.
  EXPECT_EQ(X509_get_ext_count(copy.get()), X509_get_ext_count(theirs.get()));
  int skids = 0;
  for (int i = 0; i < X509_get_ext_count(copy.get()); i++) {
    skids += OBJ_obj2nid(X509_EXTENSION_get_object(X509_get_ext(copy.get(), i))) ==
             NID_subjectKeyIdentifier;
  }
  EXPECT_EQ(skids, 1);
  // Appending instead doubles them.
  X509V3_set_ctx(&ctx, theirs.get(), copy.get(), nullptr, nullptr, 0);
  X509V3_set_nconf(&ctx, conf.get());
  ASSERT_EQ(X509V3_EXT_add_nconf(conf.get(), &ctx, "v3", copy.get()), 1);
  // The same call without the replace flag keeps the old extensions and adds the new ones behind
  // them.
  EXPECT_EQ(X509_get_ext_count(copy.get()), 2 * X509_get_ext_count(theirs.get()));

  // A request collects the section into one extension request.
  X509_REQ *req = X509_REQ_new();
  X509V3_set_ctx(&ctx, theirs.get(), nullptr, req, nullptr, 0);
  X509V3_set_nconf(&ctx, conf.get());
  EXPECT_EQ(X509V3_EXT_REQ_add_nconf(conf.get(), &ctx, "v3", req), 1);
  STACK_OF(X509_EXTENSION) *req_exts = X509_REQ_get_extensions(req);
  // Reads the extensions back out of the request. The list returned is a separate one owned by the
  // caller, so it is freed apart from the request.
  EXPECT_EQ(sk_X509_EXTENSION_num(req_exts), static_cast<size_t>(X509_get_ext_count(theirs.get())));
  sk_X509_EXTENSION_pop_free(req_exts, X509_EXTENSION_free);
  X509_REQ_free(req);
}

TEST(X509v3ConfTest, PrefixesErrorsAndMethodRules) {
  // A row gives either the criticality and value bytes, or -1 and an error code. For "Digital
  // Signature,keyEncipherment" the bytes 03 02 05 a0 are a bit string with five unused bits; a0
  // has bits 0 and 2 set, the two usages named. Long and short usage names may be mixed, but their
  // case must match.
  struct Case {
    const char *name, *value;
    int critical;    // -1: refused
    const char *hex;  // the value bytes
    uint32_t error;
  } cases[] = {
      {"basicConstraints", "critical, CA:TRUE", 1, "30030101ff", 0},
      {"basicConstraints", "critical,CA:TRUE", 1, "30030101ff", 0},
      {"basicConstraints", "Critical,CA:TRUE", -1, nullptr, 0x1400007B},
      {"basicConstraints", "CA:Yes", -1, nullptr, 0x14000078},
      {"1.2.3.4", "DER:01:02:03", 0, "010203", 0},
      {"1.2.3.4", "DER:0102 03", -1, nullptr, 0x14000074},
      {"not.an.oid", "DER:01", -1, nullptr, 0x14000071},
      {"keyUsage", "digitalsignature", -1, nullptr, 0x1400009C},
      {"keyUsage", "Digital Signature,keyEncipherment", 0, "030205a0", 0},
      {"policyConstraints", "@empty", -1, nullptr, 0x1400008B},
      {"policyConstraints", "requireExplicitPolicy:x", -1, nullptr, 0x14000066},
      {"policyConstraints", "other:1", -1, nullptr, 0x1400007B},
      {"noSuchExtension", "x", -1, nullptr, 0x1400009E},
      {"crlNumber", "5", -1, nullptr, 0x14000073},
      {"authorityKeyIdentifier", "keyid", -1, nullptr, 0x1400008C},
      {"subjectKeyIdentifier", "hash", -1, nullptr, 0x14000090},
      {"subjectKeyIdentifier", "0102", 0, "04020102", 0},
      {"inhibitAnyPolicy", "0x10", 0, "020110", 0},
      {"noCheck", "anything", 0, "0500", 0},
      {"certificatePolicies", "1.2.3", -1, nullptr, 0x1400008B},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " = " + c.value);
    ERR_clear_error();
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, nullptr, nullptr, nullptr, nullptr, 0);
    // No configuration is given, so a value that refers to a section, such as "@empty", has
    // nothing to look it up in.
    X509_EXTENSION *ext = X509V3_EXT_nconf(nullptr, &ctx, c.name, c.value);
    if (c.critical < 0) {
      EXPECT_EQ(ext, nullptr);
      bool seen = false;
      uint32_t e;
      // Walks the entire queue, as outer layers add their own error after the one that started it
      // and the expected code may be anywhere. Reading each entry removes it, so the queue is
      // empty afterwards.
      while ((e = ERR_get_error()) != 0) {
        seen |= e == c.error;
      }
      EXPECT_TRUE(seen) << std::hex << c.error;
      continue;
    }
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(X509_EXTENSION_get_critical(ext), c.critical);
    const ASN1_OCTET_STRING *data = X509_EXTENSION_get_data(ext);
    EXPECT_EQ(Hex(data->data, data->length), c.hex);
    X509_EXTENSION_free(ext);
  }
  // Test mode: key identifiers without keys.
  X509V3_CTX test_ctx;
  // The flag value 1 selects test mode. The same "hash" value was refused in the table above,
  // where the context had neither a key nor this flag.
  X509V3_set_ctx(&test_ctx, nullptr, nullptr, nullptr, nullptr, 1);
  X509_EXTENSION *ext = X509V3_EXT_nconf(nullptr, &test_ctx, "subjectKeyIdentifier", "hash");
  ASSERT_NE(ext, nullptr);
  X509_EXTENSION_free(ext);
}

// Encodes one generated value as hex. An empty result means refusal and is not ambiguous, because
// an encoded value has at least a tag and a length byte. The error stays queued so that the caller
// can show it.
std::string GenerateHex(const char *text, const X509V3_CTX *ctx) {
  ASN1_TYPE *typ = ASN1_generate_v3(text, ctx);
  if (typ == nullptr) {
    return "";
  }
  uint8_t *der = nullptr;
  int len = i2d_ASN1_TYPE(typ, &der);
  std::string hex = Hex(der, static_cast<size_t>(len));
  OPENSSL_free(der);
  ASN1_TYPE_free(typ);
  return hex;
}

// The generation language against openssl asn1parse -genconf on the same configuration, and
// its errors.
TEST_F(X509v3Test, GenerationLanguageMatchesOpenssl) {
  static const char kConf[] =
      "[sect]\n"
      "a = INT:5\n"
      "b = BOOL:TRUE\n"
      "[set]\n"
      "z = UTF8:zz\n"
      "a = INT:300\n"
      "n = NULL\n"
      "[loop]\n"
      "x = SEQUENCE:loop\n";
  BIO *bio = BIO_new_mem_buf(kConf, sizeof(kConf) - 1);
  UniqueConf conf(NCONF_new(nullptr));
  ASSERT_EQ(NCONF_load_bio(conf.get(), bio, nullptr), 1);
  BIO_free(bio);
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, nullptr, nullptr, nullptr, nullptr, 0);
  X509V3_set_nconf(&ctx, conf.get());

  // Rows with given bytes can be followed by hand: for the bit list 1,3 the bits are 0x40 and
  // 0x10, together 0x50, with four unused bits, hence 03 02 04 50. The blanks in some strings are
  // only for reading.
  struct Case {
    const char *text;
    const char *hex;  // expected bytes, or null: compare with openssl only
  } cases[] = {
      {"SEQUENCE:sect", "3006020105 0101ff"},
      {"IMP:0,OCT:abc", "8003616263"},
      {"EXP:0,OCT:abc", "a00504036162 63"},
      {"FORMAT:HEX,BITSTR:ff", "030200ff"},
      {"FORMAT:BITLIST,BITSTR:1,3", "03020450"},
      {"SET:set", nullptr},
      {"IMP:5A,SEQUENCE:sect", nullptr},
      {"EXP:1P,IMP:2,INT:-129", nullptr},
      {"OCTWRAP,SEQWRAP,BITWRAP,INT:0x1234", nullptr},
      {"IMP:3,SETWRAP,BOOL:n", nullptr},
      {"OID:commonName", nullptr},
      {"ENUM:7", nullptr},
      {"UTC:230102030405Z", nullptr},
      {"GENTIME:20230102030405Z", nullptr},
      {"IA5:hello, world", nullptr},
      {"FORMAT:UTF8,UTF8:\xc3\xa9t\xc3\xa9", nullptr},
      {"BMP:ab", nullptr},
      {"UNIV:ab", nullptr},
      {"PRINTABLE:Ab1", nullptr},
      {"T61:x", nullptr},
      {"FORMAT:HEX,OCT:01:02", nullptr},
      {"IMP:100000,NULL", nullptr},
      {" EXP:0 , INT:1", nullptr},
  };
  fs::path cnf = *dir_ / "gen_lang.cnf";
  fs::path out = *dir_ / "gen_lang.der";
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    std::string ours = GenerateHex(c.text, &ctx);
    ASSERT_FALSE(ours.empty()) << ERR_reason_error_string(ERR_peek_last_error());
    if (c.hex != nullptr) {
      std::string want = c.hex;
      // Removes the blanks that group the expected bytes, since the generated hex has none.
      want.erase(std::remove(want.begin(), want.end(), ' '), want.end());
      EXPECT_EQ(ours, want);
    }
    {
      std::ofstream f(cnf);
      // The asn1 line must come before the first section header: openssl looks for it in the
      // default section, and the sections it may refer to follow.
      f << "asn1 = " << c.text << "\n" << kConf;
    }
    int status = 0;
    std::string text = RunCommand("openssl asn1parse -genconf " + cnf.string() +
                                      " -noout -out " + out.string() + " 2>&1",
                                  &status);
    ASSERT_EQ(status, 0) << text;
    std::vector<uint8_t> der = ReadFile(out);
    // The rows with fixed bytes are compared here as well, so both the table and openssl must
    // agree with the result.
    EXPECT_EQ(ours, Hex(der.data(), der.size()));
  }

  struct Error {
    const char *text;
    uint32_t error;
  } errors[] = {
      {"NULL:x", 0x0C000085},
      {"IMP:0U,NULL", 0x0C000091},
      {"IMP:0X,NULL", 0x0C000090},
      {"IMP:1,IMP:2,NULL", 0x0C000083},
      {"IMP:1,EXP:2,NULL", 0x0C000083},
      {"FORMAT:EBCDIC,NULL", 0x0C0000B6},
      {"NOPE:1", 0x0C0000B9},
      {"BOOL:maybe", 0x0C00007D},
      {"FORMAT:HEX,INT:1", 0x0C00008B},
      {"INT:12a", 0x0C000082},
      {"OID:not an oid", 0x0C000086},
      {"UTC:2301", 0x0C00008A},
      {"FORMAT:HEX,OCT:0g", 0x0C000080},
      {"FORMAT:BITLIST,BITSTR:1,x", 0x0C000097},
      {"FORMAT:BITLIST,OCT:1", 0x0C00007C},
      {"SEQUENCE:missing", 0x0C0000AA},
      {"SEQUENCE:loop", 0x0C000083},
  };
  for (const auto &e : errors) {
    SCOPED_TRACE(e.text);
    ERR_clear_error();
    // In the last row the section [loop] refers to itself. The nesting is cut off and reported as
    // an error instead of recursing without end.
    EXPECT_EQ(ASN1_generate_v3(e.text, &ctx), nullptr);
    bool seen = false;
    uint32_t code;
    while ((code = ERR_get_error()) != 0) {
      seen |= code == e.error;
    }
    EXPECT_TRUE(seen) << std::hex << e.error;
  }
  // A section can only be found through the context's configuration, so the same text that
  // succeeded above is refused without a context.
  EXPECT_EQ(ASN1_generate_v3("SEQUENCE:sect", nullptr), nullptr);

  // The generator behind "ASN1:" extension values and other names.
  X509_EXTENSION *ext = X509V3_EXT_nconf(conf.get(), &ctx, "1.2.3.4", "ASN1:SEQUENCE:sect");
  ASSERT_NE(ext, nullptr);
  // The value bytes are the generated SEQUENCE itself, the same as in the first row of the table,
  // without any wrapper around it.
  EXPECT_EQ(Hex(X509_EXTENSION_get_data(ext)->data, X509_EXTENSION_get_data(ext)->length),
            "30060201050101ff");
  X509_EXTENSION_free(ext);
  UniqueGen other = FromConf("otherName", "1.2.3.4;UTF8:upn@x", 0, &ctx);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->type, GEN_OTHERNAME);
  ERR_clear_error();
  // The identifier must be separated from its value by a semicolon; a colon in that place makes
  // the whole entry invalid.
  EXPECT_EQ(FromConf("otherName", "1.2.3.4:UTF8:x", 0, &ctx), nullptr);
  EXPECT_EQ(PeekReason(), static_cast<unsigned>(X509V3_R_OTHERNAME_ERROR));
}

// An issuing distribution point added to a CRL from configuration equals the one openssl ca
// writes into its CRL from the same section.
TEST_F(X509v3Test, CrlIssuingDistributionPointMatchesOpensslCa) {
  fs::path dir = *dir_ / "ca";
  // The openssl ca command needs its database and CRL number files to exist already, so an empty
  // index and a starting number are written into a folder of their own.
  fs::create_directories(dir);
  { std::ofstream(dir / "index.txt"); }
  { std::ofstream(dir / "crlnumber") << "01\n"; }
  const std::string conf_text =
      "[ca]\ndefault_ca = ca_default\n"
      "[ca_default]\ndatabase = " + (dir / "index.txt").string() +
      "\ncrlnumber = " + (dir / "crlnumber").string() +
      "\ndefault_md = sha256\ndefault_crl_days = 1\ncrl_extensions = crl_ext\n"
      "[req]\ndistinguished_name = dn\n[dn]\n"
      "[crl_ext]\nissuingDistributionPoint = critical,@idp\n"
      "[idp]\nfullname = URI:http://crl/x.crl\nonlyuser = TRUE\nindirectCRL = yes\n"
      "onlysomereasons = keyCompromise,CACompromise\n";
  fs::path conf_path = dir / "ca.cnf";
  { std::ofstream(conf_path) << conf_text; }
  std::string key = (*dir_ / "key.pem").string();
  fs::path ca = dir / "ca.pem", crl = dir / "crl.der";
  int status = 0;
  // Makes the CA certificate, lets it issue a CRL, and converts that to DER, since the parser here
  // reads DER. The steps are chained with &&, so a failure in one of them fails the status.
  std::string out = RunCommand(
      "openssl req -x509 -new -key " + key + " -subj /CN=crlca -config " + conf_path.string() +
          " -out " + ca.string() + " 2>&1 && openssl ca -gencrl -config " + conf_path.string() +
          " -keyfile " + key + " -cert " + ca.string() + " -out " + (dir / "crl.pem").string() +
          " 2>&1 && openssl crl -in " + (dir / "crl.pem").string() + " -outform DER -out " +
          crl.string() + " 2>&1",
      &status);
  ASSERT_EQ(status, 0) << out;
  std::vector<uint8_t> der = ReadFile(crl);
  const uint8_t *p = der.data();
  X509_CRL *theirs = d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size()));
  ASSERT_NE(theirs, nullptr);
  int idx = X509_CRL_get_ext_by_NID(theirs, NID_issuingDistributionPoint, -1);
  ASSERT_GE(idx, 0);
  const X509_EXTENSION *want = X509_CRL_get_ext(theirs, idx);

  // The same text that openssl read from the file is parsed from memory, so both sides work from
  // identical settings.
  BIO *bio = BIO_new_mem_buf(conf_text.data(), static_cast<ossl_ssize_t>(conf_text.size()));
  UniqueConf conf(NCONF_new(nullptr));
  ASSERT_EQ(NCONF_load_bio(conf.get(), bio, nullptr), 1);
  BIO_free(bio);
  // An empty, unsigned CRL is enough, because only the extension added to it is compared. It is
  // named in the context and passed to the call that fills it.
  X509_CRL *ours = X509_CRL_new();
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, nullptr, nullptr, nullptr, ours, 0);
  X509V3_set_nconf(&ctx, conf.get());
  ASSERT_EQ(X509V3_EXT_CRL_add_nconf(conf.get(), &ctx, "crl_ext", ours), 1);
  ASSERT_EQ(X509_CRL_get_ext_count(ours), 1);
  const X509_EXTENSION *got = X509_CRL_get_ext(ours, 0);
  EXPECT_EQ(X509_EXTENSION_get_critical(got), X509_EXTENSION_get_critical(want));
  EXPECT_EQ(Hex(X509_EXTENSION_get_data(got)->data, X509_EXTENSION_get_data(got)->length),
            Hex(X509_EXTENSION_get_data(want)->data, X509_EXTENSION_get_data(want)->length));

  // Printed as its fields, one per line.
  BIO *text = BIO_new(BIO_s_mem());
  ASSERT_EQ(X509V3_EXT_print(text, got, 0, 4), 1);
  // The yes/no settings appear only as a line when they are set, while the name and the reasons
  // get a label with their content indented two columns further.
  EXPECT_EQ(BioText(text),
            "    Full Name:\n"
            "      URI:http://crl/x.crl\n"
            "    Only User Certificates\n"
            "    Indirect CRL\n"
            "    Only Some Reasons:\n"
            "      Key Compromise, CA Compromise\n");
  BIO_free(text);
  X509_CRL_free(ours);
  X509_CRL_free(theirs);

  // A point section naming both a full and a relative name is refused.
  static const char kBad[] = "[p]\nfullname = URI:http://a/\nrelativename = rn\n[rn]\nCN = x\n";
  bio = BIO_new_mem_buf(kBad, sizeof(kBad) - 1);
  UniqueConf bad(NCONF_new(nullptr));
  ASSERT_EQ(NCONF_load_bio(bad.get(), bio, nullptr), 1);
  BIO_free(bio);
  X509V3_set_ctx(&ctx, nullptr, nullptr, nullptr, nullptr, 0);
  X509V3_set_nconf(&ctx, bad.get());
  ERR_clear_error();
  // The value "p" has no type prefix, so it is taken as the name of a section. The two names in it
  // are alternatives of one field, and the second one found must be refused.
  EXPECT_EQ(X509V3_EXT_nconf(bad.get(), &ctx, "crlDistributionPoints", "p"), nullptr);
  bool seen = false;
  uint32_t e;
  while ((e = ERR_get_error()) != 0) {
    seen |= ERR_GET_REASON(e) == X509V3_R_DISTPOINT_ALREADY_SET;
  }
  EXPECT_TRUE(seen);
}

// Values that read the context: e-mail moved out of a request's subject, and authority key
// identifiers from an issuer with and without its own key identifier.
TEST_F(X509v3Test, ContextDrivenValues) {
  // Two e-mail addresses are placed before the common name, so that both their removal and their
  // order in the result can be observed.
  X509_REQ *req = X509_REQ_new();
  X509_NAME *subject = X509_REQ_get_subject_name(req);
  for (const char *mail : {"a@b.c", "d@e.f"}) {
    ASSERT_TRUE(X509_NAME_add_entry_by_txt(subject, "emailAddress", MBSTRING_ASC,
                                           reinterpret_cast<const uint8_t *>(mail), -1, -1, 0));
  }
  ASSERT_TRUE(X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                         reinterpret_cast<const uint8_t *>("r"), -1, -1, 0));
  X509V3_CTX ctx;
  // The request is passed where it can be modified, since "move" takes the addresses out of its
  // subject.
  X509V3_set_ctx(&ctx, nullptr, nullptr, req, nullptr, 0);
  X509_EXTENSION *ext = X509V3_EXT_nconf(nullptr, &ctx, "subjectAltName", "email:move,DNS:x.y");
  ASSERT_NE(ext, nullptr);
  auto *gens = static_cast<GENERAL_NAMES *>(X509V3_EXT_d2i(ext));
  ASSERT_NE(gens, nullptr);
  // The single entry "email:move" expands to one name per address, in subject order and at its own
  // place in the list: 2 addresses and the DNS name make 3.
  ASSERT_EQ(sk_GENERAL_NAME_num(gens), 3u);
  EXPECT_EQ(PrintGen(sk_GENERAL_NAME_value(gens, 0)), "email:a@b.c");
  EXPECT_EQ(PrintGen(sk_GENERAL_NAME_value(gens, 1)), "email:d@e.f");
  // Only the common name is left, which is what separates "move" from "copy".
  EXPECT_EQ(X509_NAME_entry_count(X509_REQ_get_subject_name(req)), 1);
  GENERAL_NAMES_free(gens);
  X509_EXTENSION_free(ext);
  X509_REQ_free(req);

  X509V3_set_ctx(&ctx, nullptr, nullptr, nullptr, nullptr, 0);
  ERR_clear_error();
  // With neither a certificate nor a request in the context there is no subject to copy from. This
  // must be an error and not an empty result.
  EXPECT_EQ(X509V3_EXT_nconf(nullptr, &ctx, "subjectAltName", "email:copy"), nullptr);
  EXPECT_TRUE(ERR_peek_error() != 0);

  // An issuer without a subject key identifier: keyid:always fails, keyid alone falls back to
  // the issuer's name and serial.
  UniqueX509 no_skid = Load(MakeExtCert(*dir_, "noskid",
                                         "basicConstraints = CA:TRUE\nsubjectKeyIdentifier = none\n"
                                         "authorityKeyIdentifier = none"));
  // The rest of the test depends on the issuer having no key identifier, so this is confirmed
  // first in case openssl adds one despite the "none" lines.
  ASSERT_EQ(X509_get_ext_by_NID(no_skid.get(), NID_subjectKeyIdentifier, -1), -1)
      << "openssl added a key identifier";
  // Only the issuer is set, as the authority key identifier describes the issuer's key and not the
  // new certificate's.
  X509V3_set_ctx(&ctx, no_skid.get(), nullptr, nullptr, nullptr, 0);
  ERR_clear_error();
  EXPECT_EQ(X509V3_EXT_nconf(nullptr, &ctx, "authorityKeyIdentifier", "keyid:always"), nullptr);
  bool seen = false;
  uint32_t e;
  while ((e = ERR_get_error()) != 0) {
    seen |= ERR_GET_REASON(e) == X509V3_R_UNABLE_TO_GET_ISSUER_KEYID;
  }
  EXPECT_TRUE(seen);
  // Without "always" a missing key identifier is tolerated, and the issuer's name and serial
  // number take its place. The checks below confirm that the key identifier is null and both other
  // fields are filled.
  ext = X509V3_EXT_nconf(nullptr, &ctx, "authorityKeyIdentifier", "keyid,issuer");
  ASSERT_NE(ext, nullptr);
  auto *akid = static_cast<AUTHORITY_KEYID *>(X509V3_EXT_d2i(ext));
  ASSERT_NE(akid, nullptr);
  EXPECT_EQ(akid->keyid, nullptr);
  ASSERT_NE(akid->issuer, nullptr);
  ASSERT_NE(akid->serial, nullptr);
  EXPECT_EQ(ASN1_INTEGER_cmp(akid->serial, X509_get0_serialNumber(no_skid.get())), 0);
  // The identifier built from the certificate must in turn accept that certificate, which ties the
  // generating side to the matching side.
  EXPECT_EQ(X509_check_akid(no_skid.get(), akid), 0);
  AUTHORITY_KEYID_free(akid);
  X509_EXTENSION_free(ext);
  ERR_clear_error();
  // Only the known words are accepted, and "serial" is not one of them, although the resulting
  // structure has a field of that name.
  EXPECT_EQ(X509V3_EXT_nconf(nullptr, &ctx, "authorityKeyIdentifier", "serial"), nullptr);
}

}  // namespace

}  // namespace x509v3_test
