// PKCS#7 records: what openssl writes (certificate bags, signed messages) decodes and
// re-encodes byte for byte, and the corners of the content-type choice.

#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/mem.h>
#include <openssl/nid.h>
#include <openssl/obj.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

using kryptal_test::RunCommand;
namespace fs = std::filesystem;

using kryptal_test::ReadFile;

// Decodes PKCS#7 structures and encodes them again, demanding identical bytes, then looks into the
// decoded fields. The suite fixture has openssl write a two-certificate bag, in DER and PEM, and a
// signed message into a temporary folder; short byte arrays cover absent content, an unknown type
// and broken input. DER samples go through Reencode, which can hand the decoded object to the test
// for further checks and release. A failing openssl command ends just the helper that ran it, so a
// broken setup shows up later as missing files.
void Openssl(const std::string &command) {
  int status = 0;
  std::string out = RunCommand(command + " 2>&1", &status);
  ASSERT_EQ(status, 0) << command << "\n" << out;
}

// An empty result stands for refused input, which the malformed cases rely on. *out is written
// only when decoding succeeds, so callers set it to null first; they then own the object. Without
// out it is freed here.
std::vector<uint8_t> Reencode(const std::vector<uint8_t> &der, PKCS7 **out = nullptr) {
  const uint8_t *p = der.data();
  PKCS7 *p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(der.size()));
  if (p7 == nullptr) return {};
  // d2i moves p past what it consumed, so this shows that no trailing bytes were left over.
  EXPECT_EQ(p, der.data() + der.size());
  uint8_t *enc = nullptr;
  int len = i2d_PKCS7(p7, &enc);
  std::vector<uint8_t> result(enc, enc + (len > 0 ? len : 0));
  OPENSSL_free(enc);
  if (out != nullptr) {
    *out = p7;
  } else {
    PKCS7_free(p7);
  }
  return result;
}

class Pkcs7Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new kryptal_test::TempFolder(kryptal_test::TempDir("pkcs7"));
    std::string d = dir_->string();
    for (const char *n : {"a", "b"}) {
      Openssl("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + d + "/" + n +
              ".key -subj /CN=" + n + " -days 30 -out " + d + "/" + n + ".pem");
    }
    // a before b: CertificateBag expects a at index 0 of the bag.
    Openssl("cat " + d + "/a.pem " + d + "/b.pem > " + d + "/both.pem");
    // -nocrl keeps the command from waiting for a CRL on its input.
    Openssl("openssl crl2pkcs7 -nocrl -certfile " + d + "/both.pem -outform DER -out " + d +
            "/bag.der");
    Openssl("openssl crl2pkcs7 -nocrl -certfile " + d + "/both.pem -out " + d + "/bag.pem");
    // The text has no line end on purpose of comparison: smime rewrites line ends to CRLF unless
    // told otherwise, and SignedMessage expects the exact text back.
    Openssl("printf 'signed text' > " + d + "/msg.txt");
    // -nodetach stores the text inside the structure; a detached signature would leave the content
    // absent.
    Openssl("openssl smime -sign -in " + d + "/msg.txt -signer " + d + "/a.pem -inkey " + d +
            "/a.key -certfile " + d + "/b.pem -outform DER -nodetach -out " + d + "/signed.der");
  }
  static void TearDownTestSuite() {
    delete dir_;
  }
  static std::string P(const std::string &name) { return (*dir_ / name).string(); }
  static kryptal_test::TempFolder *dir_;
};
kryptal_test::TempFolder *Pkcs7Test::dir_ = nullptr;

TEST_F(Pkcs7Test, CertificateBag) {
  std::vector<uint8_t> der = ReadFile(P("bag.der"));
  PKCS7 *p7 = nullptr;
  EXPECT_EQ(Reencode(der, &p7), der);
  ASSERT_NE(p7, nullptr);
  // The type tells which member of the union d is valid, so it is checked before d.sign is read.
  EXPECT_EQ(OBJ_obj2nid(p7->type), NID_pkcs7_signedData);
  ASSERT_NE(p7->d.sign, nullptr);
  ASSERT_EQ(sk_X509_num(p7->d.sign->cert), 2u);
  EXPECT_EQ(sk_X509_CRL_num(p7->d.sign->crl), 0u);
  EXPECT_EQ(sk_PKCS7_SIGNER_INFO_num(p7->d.sign->signer_info), 0u);
  // The bag keeps the file's certificate order.
  std::vector<uint8_t> first = ReadFile(P("a.pem"));
  BIO *bio = BIO_new_mem_buf(first.data(), static_cast<int>(first.size()));
  X509 *a = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(X509_cmp(a, sk_X509_value(p7->d.sign->cert, 0)), 0);
  X509_free(a);

  // The duplicate is encoded while the original is still alive, and each is freed on its own.
  PKCS7 *copy = PKCS7_dup(p7);
  ASSERT_NE(copy, nullptr);
  uint8_t *enc = nullptr;
  int len = i2d_PKCS7(copy, &enc);
  EXPECT_EQ(std::vector<uint8_t>(enc, enc + len), der);
  OPENSSL_free(enc);
  PKCS7_free(copy);
  PKCS7_free(p7);

  // The PEM form, read and written back.
  std::vector<uint8_t> pem = ReadFile(P("bag.pem"));
  bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  p7 = PEM_read_bio_PKCS7(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(p7, nullptr);
  bio = BIO_new(BIO_s_mem());
  ASSERT_EQ(PEM_write_bio_PKCS7(bio, p7), 1);
  const uint8_t *out;
  size_t out_len;
  // out points into the BIO's own memory, so it is copied before BIO_free. The comparison covers
  // the header lines and line wrapping too.
  BIO_mem_contents(bio, &out, &out_len);
  EXPECT_EQ(std::vector<uint8_t>(out, out + out_len), pem);
  BIO_free(bio);
  PKCS7_free(p7);
}

TEST_F(Pkcs7Test, SignedMessage) {
  std::vector<uint8_t> der = ReadFile(P("signed.der"));
  PKCS7 *p7 = nullptr;
  EXPECT_EQ(Reencode(der, &p7), der);
  ASSERT_NE(p7, nullptr);
  // sign, and si below, are borrowed from p7 and must not be used after PKCS7_free.
  PKCS7_SIGNED *sign = p7->d.sign;
  ASSERT_NE(sign, nullptr);
  EXPECT_EQ(OBJ_obj2nid(sign->contents->type), NID_pkcs7_data);
  ASSERT_NE(sign->contents->d.data, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(ASN1_STRING_get0_data(sign->contents->d.data)),
                        ASN1_STRING_length(sign->contents->d.data)),
            "signed text");
  ASSERT_EQ(sk_PKCS7_SIGNER_INFO_num(sign->signer_info), 1u);
  PKCS7_SIGNER_INFO *si = sk_PKCS7_SIGNER_INFO_value(sign->signer_info, 0);
  EXPECT_NE(si->auth_attr, nullptr);
  EXPECT_GT(ASN1_STRING_length(si->enc_digest), 0);

  // The signed attributes re-encode as signed, under the SET tag.
  uint8_t *attrs = nullptr;
  // In the message these attributes carry a context tag, but the signature is computed over their
  // SET encoding. PKCS7_ATTR_VERIFY produces that form, and 0x31 is the SET tag.
  int attrs_len = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE *>(si->auth_attr), &attrs,
                                ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
  ASSERT_GT(attrs_len, 0);
  EXPECT_EQ(attrs[0], 0x31);
  OPENSSL_free(attrs);

  // A key held by a signer is released with it, once.
  EVP_PKEY *key = EVP_PKEY_new();
  // The signer takes over the reference, so the test must not free key itself.
  si->pkey = key;
  PKCS7_free(p7);
}

TEST(Pkcs7Choice, DataWithoutContentAndUnknownTypes) {
  // pkcs7-data with no [0]: a null data pointer.
  const std::vector<uint8_t> data_only = {0x30, 0x0b, 0x06, 0x09, 0x2a, 0x86, 0x48,
                                          0x86, 0xf7, 0x0d, 0x01, 0x07, 0x01};
  PKCS7 *p7 = nullptr;
  EXPECT_EQ(Reencode(data_only, &p7), data_only);
  ASSERT_NE(p7, nullptr);
  EXPECT_EQ(p7->d.data, nullptr);
  PKCS7_free(p7);

  // An unknown content type keeps its contents as they were.
  const std::vector<uint8_t> other = {0x30, 0x0e, 0x06, 0x03, 0x2a, 0x03, 0x04, 0xa0,
                                      0x07, 0x30, 0x05, 0x02, 0x01, 0x05, 0x05, 0x00};
  p7 = nullptr;
  EXPECT_EQ(Reencode(other, &p7), other);
  ASSERT_NE(p7, nullptr);
  EXPECT_NE(p7->d.other, nullptr);
  PKCS7_free(p7);

  // Truncations and wrong shapes are refused.
  for (size_t n = 1; n < other.size(); n++) {
    std::vector<uint8_t> cut(other.begin(), other.begin() + n);
    EXPECT_TRUE(Reencode(cut).empty()) << n;
  }
  const std::vector<uint8_t> bad_signed = {0x30, 0x10, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7,
                                           0x0d, 0x01, 0x07, 0x02, 0xa0, 0x03, 0x02, 0x01, 0x01};
  // The lengths in this sample add up, 16 content bytes after the two-byte header, so the refusal
  // comes from the INTEGER where signed data needs a SEQUENCE.
  EXPECT_TRUE(Reencode(bad_signed).empty());
  ERR_clear_error();

  BIO *bio = BIO_new(BIO_s_mem());
  p7 = PKCS7_new();
  // Printing writes a fixed notice and still returns 1. A null BIO or a null structure returns 0,
  // and the error reason is checked after the second of these.
  EXPECT_EQ(PKCS7_print_ctx(bio, p7, 0, nullptr), 1);
  const uint8_t *out;
  size_t out_len;
  BIO_mem_contents(bio, &out, &out_len);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(out), out_len),
            "PKCS7 printing is not supported");
  EXPECT_EQ(PKCS7_print_ctx(nullptr, p7, 0, nullptr), 0);
  EXPECT_EQ(PKCS7_print_ctx(bio, nullptr, 0, nullptr), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_R_PASSED_NULL_PARAMETER);
  ERR_clear_error();
  PKCS7_free(p7);
  BIO_free(bio);
}

}  // namespace
