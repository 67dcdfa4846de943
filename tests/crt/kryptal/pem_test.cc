// PEM armour and legacy PEM encryption against the openssl command: the text it writes, the
// framing it tolerates, the encrypted traditional keys it makes and reads.

#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/bytestring.h>
#include <openssl/dh.h>
#include <openssl/dsa.h>
#include <openssl/ec.h>
#include <openssl/nid.h>
#include <openssl/pkcs8.h>
#include <openssl/x509.h>
#include <openssl/ec_key.h>
#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

using kryptal_test::RunCommand;
namespace fs = std::filesystem;

using kryptal_test::ReadFile;

std::string ReadText(const fs::path &path) {
  std::vector<uint8_t> v = ReadFile(path);
  return std::string(v.begin(), v.end());
}

void WriteText(const fs::path &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

void Openssl(const std::string &command) {
  int status = 0;
  std::string out = RunCommand(command + " 2>&1", &status);
  ASSERT_EQ(status, 0) << command << "\n" << out;
}

struct Block {
  bool ok = false;
  std::string name, header;
  std::vector<uint8_t> data;
};

Block ReadBlock(BIO *bio) {
  Block b;
  char *name = nullptr, *header = nullptr;
  unsigned char *data = nullptr;
  long len = 0;
  b.ok = PEM_read_bio(bio, &name, &header, &data, &len) == 1;
  if (b.ok) {
    b.name = name;
    b.header = header;
    b.data.assign(data, data + len);
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  return b;
}

Block ReadBlock(const std::string &text) {
  BIO *bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  Block b = ReadBlock(bio);
  BIO_free(bio);
  return b;
}

// The wanted label's data after the legacy decryption, or empty with the error left queued.
std::vector<uint8_t> ReadBytes(const std::string &text, const char *wanted, const char *password) {
  BIO *bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  unsigned char *data = nullptr;
  long len = 0;
  std::vector<uint8_t> out;
  if (PEM_bytes_read_bio(&data, &len, nullptr, wanted, bio, nullptr,
                         const_cast<char *>(password)) == 1) {
    out.assign(data, data + len);
    OPENSSL_free(data);
  }
  BIO_free(bio);
  return out;
}

std::string BioText(BIO *bio) {
  const uint8_t *p = nullptr;
  size_t n = 0;
  BIO_mem_contents(bio, &p, &n);
  return std::string(reinterpret_cast<const char *>(p), n);
}

// Material made once by openssl for the whole suite.
class PemTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new kryptal_test::TempFolder(kryptal_test::TempDir("pem"));
    std::string d = dir_->string();
    Openssl("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + d + "/rsa.pem");
    Openssl("openssl rsa -traditional -in " + d + "/rsa.pem -outform DER -out " + d + "/rsa.der");
    Openssl("openssl ecparam -name prime256v1 -genkey -noout -out " + d + "/ec.pem");
    Openssl("openssl ec -in " + d + "/ec.pem -outform DER -out " + d + "/ec.der");
    Openssl("openssl req -x509 -new -key " + d + "/rsa.pem -subj /CN=pem -days 30 -out " + d +
            "/cert.pem");
    Openssl("openssl x509 -in " + d + "/cert.pem -outform DER -out " + d + "/cert.der");
  }
  static void TearDownTestSuite() {
    delete dir_;
  }
  static std::string P(const std::string &name) { return (*dir_ / name).string(); }

  static kryptal_test::TempFolder *dir_;
};
kryptal_test::TempFolder *PemTest::dir_ = nullptr;

int WriteRaw(const void *obj, unsigned char **out) {
  const auto *v = static_cast<const std::vector<uint8_t> *>(obj);
  if (out != nullptr) {
    memcpy(*out, v->data(), v->size());
    *out += v->size();
  }
  return static_cast<int>(v->size());
}

TEST_F(PemTest, WriteMatchesOpensslText) {
  std::vector<uint8_t> der = ReadFile(P("cert.der"));
  BIO *bio = BIO_new(BIO_s_mem());
  int n = PEM_write_bio(bio, "CERTIFICATE", "", der.data(), static_cast<long>(der.size()));
  std::string text = BioText(bio);
  EXPECT_EQ(text, ReadText(P("cert.pem")));
  // The count is of the Base64 body with its line ends.
  EXPECT_EQ(static_cast<size_t>(n), text.size() - strlen("-----BEGIN CERTIFICATE-----\n") -
                                        strlen("-----END CERTIFICATE-----\n"));
  BIO_free(bio);

  // The file form writes the same and leaves the file open.
  FILE *fp = tmpfile();
  ASSERT_NE(fp, nullptr);
  EXPECT_GT(PEM_write(fp, "CERTIFICATE", nullptr, der.data(), static_cast<long>(der.size())), 0);
  rewind(fp);
  char *name = nullptr, *header = nullptr;
  unsigned char *data = nullptr;
  long len = 0;
  ASSERT_EQ(PEM_read(fp, &name, &header, &data, &len), 1);
  EXPECT_STREQ(name, "CERTIFICATE");
  EXPECT_STREQ(header, "");
  EXPECT_EQ(std::vector<uint8_t>(data, data + len), der);
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);
  fclose(fp);
}

TEST_F(PemTest, ReadToleratesCrlfBlanksAndSurroundingText) {
  std::vector<uint8_t> der = ReadFile(P("cert.der"));
  std::string pem = ReadText(P("cert.pem"));
  std::string crlf;
  for (char c : pem) {
    if (c == '\n') {
      crlf += " \t\r\n";
    } else {
      crlf += c;
    }
  }
  std::string text = "Subject: something\r\nmore text\n" + crlf + "trailing words\n" + pem;
  BIO *bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  Block first = ReadBlock(bio);
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(first.name, "CERTIFICATE");
  EXPECT_EQ(first.data, der);
  Block second = ReadBlock(bio);
  ASSERT_TRUE(second.ok);
  EXPECT_EQ(second.data, der);
  ERR_clear_error();
  EXPECT_FALSE(ReadBlock(bio).ok);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), PEM_R_NO_START_LINE);
  BIO_free(bio);
}

TEST_F(PemTest, BodyLengthsAroundTheLineWidth) {
  // 48 bytes encode to exactly one 64-character line; the END line follows it directly.
  for (size_t len : {1, 47, 48, 49, 96, 1000, 20000}) {
    std::vector<uint8_t> data(len);
    for (size_t i = 0; i < len; i++) data[i] = static_cast<uint8_t>(i * 7 + 3);
    BIO *bio = BIO_new(BIO_s_mem());
    ASSERT_GT(PEM_write_bio(bio, "THING", "", data.data(), static_cast<long>(len)), 0);
    Block b = ReadBlock(BioText(bio));
    BIO_free(bio);
    ASSERT_TRUE(b.ok) << len;
    EXPECT_EQ(b.name, "THING");
    EXPECT_EQ(b.data, data) << len;
  }
}

TEST_F(PemTest, MalformedBlocks) {
  std::vector<uint8_t> der = ReadFile(P("cert.der"));
  std::string pem = ReadText(P("cert.pem"));
  std::string body = pem.substr(pem.find('\n') + 1);
  body = body.substr(0, body.find("-----END"));
  std::string flat;
  for (char c : body) {
    if (c != '\n') flat += c;
  }
  std::string wide;
  for (size_t i = 0; i < flat.size(); i += 76) wide += flat.substr(i, 76) + "\n";

  struct Case {
    const char *what;
    std::string text;
    int reason;  // 0: a failure without a reason
  };
  const Case cases[] = {
      {"76-character lines after a header",
       "-----BEGIN CERTIFICATE-----\nComment: x\n\n" + wide + "-----END CERTIFICATE-----\n",
       PEM_R_BAD_END_LINE},
      {"END of another label", "-----BEGIN CERTIFICATE-----\n" + body +
                                   "-----END X509 CERTIFICATE-----\n",
       PEM_R_BAD_END_LINE},
      {"no END line", "-----BEGIN CERTIFICATE-----\n" + body, PEM_R_BAD_END_LINE},
      {"no BEGIN line", body, PEM_R_NO_START_LINE},
      {"empty body", "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n", 0},
      {"bad Base64", "-----BEGIN CERTIFICATE-----\nMII*AAAA\n-----END CERTIFICATE-----\n",
       PEM_R_BAD_BASE64_DECODE},
      {"header without its empty line",
       "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,"
       "00112233445566778899AABBCCDDEEFF\nAAAA\n-----END RSA PRIVATE KEY-----\n",
       PEM_R_BAD_BASE64_DECODE},
  };
  for (const Case &c : cases) {
    ERR_clear_error();
    EXPECT_FALSE(ReadBlock(c.text).ok) << c.what;
    uint32_t err = ERR_peek_last_error();
    if (c.reason == 0) {
      EXPECT_EQ(err, 0u) << c.what;
    } else {
      EXPECT_EQ(err, (uint32_t)((ERR_LIB_PEM << 24) | c.reason)) << c.what;
    }
  }
  // Without a header the lines before END are taken whole, whatever their width.
  Block headerless =
      ReadBlock("-----BEGIN CERTIFICATE-----\n" + wide + "-----END CERTIFICATE-----\n");
  EXPECT_TRUE(headerless.ok);
  EXPECT_EQ(headerless.data, der);
  // The packed codes callers see.
  ERR_clear_error();
  EXPECT_FALSE(ReadBlock(cases[1].text).ok);
  EXPECT_EQ(ERR_peek_last_error(), 0x09000066u);
  ERR_clear_error();
}

TEST_F(PemTest, LabelMatchingAndHeaders) {
  std::vector<uint8_t> rsa = ReadFile(P("rsa.der"));
  BIO *bio = BIO_new(BIO_s_mem());
  ASSERT_GT(PEM_write_bio(bio, "RSA PRIVATE KEY", "", rsa.data(), static_cast<long>(rsa.size())),
            0);
  std::string key = BioText(bio);
  BIO_free(bio);
  std::string cert = ReadText(P("cert.pem"));
  std::vector<uint8_t> cert_der = ReadFile(P("cert.der"));

  EXPECT_EQ(ReadBytes(key + cert, "CERTIFICATE", nullptr), cert_der);
  EXPECT_EQ(ReadBytes(key, "ANY PRIVATE KEY", nullptr), rsa);
  ERR_clear_error();
  EXPECT_TRUE(ReadBytes(key, "PRIVATE KEY", nullptr).empty());
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), PEM_R_NO_START_LINE);

  std::string old = cert;
  old.replace(old.find("CERTIFICATE"), 11, "X509 CERTIFICATE");
  old.replace(old.find("END CERTIFICATE"), 15, "END X509 CERTIFICATE");
  EXPECT_EQ(ReadBytes(old, "CERTIFICATE", nullptr), cert_der);
  EXPECT_EQ(ReadBytes(old, "TRUSTED CERTIFICATE", nullptr), cert_der);
  EXPECT_EQ(ReadBytes(cert, "PKCS7", nullptr), cert_der);
  EXPECT_TRUE(ReadBytes(cert, "X509 CRL", nullptr).empty());

  // Headers other than the encryption header are read but refused by the typed path.
  std::string body = cert.substr(cert.find('\n') + 1);
  struct Case {
    const char *what;
    std::string header;
    uint32_t code;
  } cases[] = {
      {"free header", "Comment: hello\n", 0x0900006D},
      {"blank after the comma", "Proc-Type: 4, ENCRYPTED\nDEK-Info: AES-256-CBC,"
                                "00112233445566778899AABBCCDDEEFF\n",
       0x0900006C},
      {"lower-case cipher", "Proc-Type: 4,ENCRYPTED\nDEK-Info: aes-256-cbc,"
                            "00112233445566778899AABBCCDDEEFF\n",
       0x09000072},
      {"unknown cipher", "Proc-Type: 4,ENCRYPTED\nDEK-Info: RC2-CBC,0011223344556677\n",
       0x09000072},
      {"no DEK-Info", "Proc-Type: 4,ENCRYPTED\nComment: x\n", 0x0900006B},
      {"bad IV", "Proc-Type: 4,ENCRYPTED\nDEK-Info: DES-CBC,00112233445566ZZ\n", 0x09000067},
      {"short IV", "Proc-Type: 4,ENCRYPTED\nDEK-Info: DES-CBC,0011\n", 0x09000067},
  };
  for (const Case &c : cases) {
    std::string text = "-----BEGIN CERTIFICATE-----\n" + c.header + "\n" + body;
    Block b = ReadBlock(text);
    ASSERT_TRUE(b.ok) << c.what;
    EXPECT_EQ(b.header, c.header) << c.what;
    ERR_clear_error();
    EXPECT_TRUE(ReadBytes(text, "CERTIFICATE", "secret").empty()) << c.what;
    EXPECT_EQ(ERR_peek_last_error(), c.code) << c.what;
  }
  ERR_clear_error();
}

// openssl's encrypted traditional keys read here, ours read there.
TEST_F(PemTest, LegacyEncryptionBothWays) {
  struct Case {
    const char *tool;  // openssl subcommand writing the key
    const char *in;
    const char *der;
    const char *cipher_flag;
    const char *providers;
  } cases[] = {
      {"rsa -traditional", "rsa.pem", "rsa.der", "-aes256", ""},
      {"rsa -traditional", "rsa.pem", "rsa.der", "-des3", ""},
      {"rsa -traditional", "rsa.pem", "rsa.der", "-aes128", ""},
      {"rsa -traditional", "rsa.pem", "rsa.der", "-des", " -provider legacy -provider default"},
      {"ec", "ec.pem", "ec.der", "-aes256", ""},
      {"ec", "ec.pem", "ec.der", "-des3", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.cipher_flag);
    std::string out = P("enc.pem");
    Openssl(std::string("openssl ") + c.tool + c.providers + " -in " + P(c.in) + " " +
            c.cipher_flag + " -passout pass:pem-pass -out " + out);
    std::string text = ReadText(out);
    std::vector<uint8_t> expected = ReadFile(P(c.der));
    EXPECT_EQ(ReadBytes(text, "ANY PRIVATE KEY", "pem-pass"), expected);

    // A wrong password fails in the padding or, rarely, in the DER decoder.
    ERR_clear_error();
    std::vector<uint8_t> wrong = ReadBytes(text, "ANY PRIVATE KEY", "not-it");
    if (wrong.empty()) {
      EXPECT_EQ(ERR_peek_last_error(), 0x09000065u);
    } else {
      EXPECT_NE(wrong, expected);
    }
  }

  const struct {
    const EVP_CIPHER *cipher;
    const char *name;
    size_t iv_digits;
  } ours[] = {
      {EVP_aes_256_cbc(), "AES-256-CBC", 32},
      {EVP_des_ede3_cbc(), "DES-EDE3-CBC", 16},
  };
  for (const auto &o : ours) {
    for (const char *key : {"rsa.der", "ec.der"}) {
      SCOPED_TRACE(std::string(o.name) + " " + key);
      std::vector<uint8_t> der = ReadFile(P(key));
      std::string label = std::string(key) == "rsa.der" ? "RSA PRIVATE KEY" : "EC PRIVATE KEY";
      BIO *bio = BIO_new(BIO_s_mem());
      std::string pass = "their-pass";
      ASSERT_EQ(PEM_ASN1_write_bio(WriteRaw, label.c_str(), bio, &der, o.cipher,
                                   reinterpret_cast<unsigned char *>(pass.data()),
                                   static_cast<int>(pass.size()), nullptr, nullptr),
                1);
      std::string text = BioText(bio);
      BIO_free(bio);
      std::string dek = std::string("DEK-Info: ") + o.name + ",";
      size_t at = text.find(dek);
      ASSERT_NE(at, std::string::npos) << text;
      EXPECT_EQ(text.find('\n', at) - at - dek.size(), o.iv_digits);
      EXPECT_NE(text.find("Proc-Type: 4,ENCRYPTED\n"), std::string::npos);
      EXPECT_EQ(ReadBytes(text, label.c_str(), "their-pass"), der);

      WriteText(P("ours.pem"), text);
      const char *tool = label == "RSA PRIVATE KEY" ? "rsa -traditional" : "ec";
      Openssl(std::string("openssl ") + tool + " -in " + P("ours.pem") +
              " -passin pass:their-pass -outform DER -out " + P("back.der"));
      EXPECT_EQ(ReadFile(P("back.der")), der);
    }
  }
}

// The derived key is openssl enc's MD5 EVP_BytesToKey over the first 8 IV bytes: a body
// encrypted by `openssl enc` with that key and IV decrypts here.
TEST_F(PemTest, KeyDerivationMatchesOpensslEnc) {
  std::vector<uint8_t> der = ReadFile(P("ec.der"));
  const std::string iv = "0123456789ABCDEF0011223344556677";
  const std::string salt = iv.substr(0, 16);
  int status = 0;
  std::string printed =
      RunCommand("openssl enc -aes-256-cbc -P -md md5 -pass pass:enc-pass -S " + salt, &status);
  ASSERT_EQ(status, 0);
  size_t k = printed.find("key=");
  ASSERT_NE(k, std::string::npos);
  std::string key = printed.substr(k + 4, 64);
  Openssl("openssl enc -aes-256-cbc -K " + key + " -iv " + iv + " -in " + P("ec.der") + " -out " +
          P("ec.enc"));
  std::vector<uint8_t> enc = ReadFile(P("ec.enc"));
  BIO *bio = BIO_new(BIO_s_mem());
  std::string header = "Proc-Type: 4,ENCRYPTED\nDEK-Info: AES-256-CBC," + iv + "\n";
  ASSERT_GT(PEM_write_bio(bio, "EC PRIVATE KEY", header.c_str(), enc.data(),
                          static_cast<long>(enc.size())),
            0);
  EXPECT_EQ(ReadBytes(BioText(bio), "EC PRIVATE KEY", "enc-pass"), der);
  BIO_free(bio);
}

int CountingCallback(char *buf, int size, int rwflag, void *userdata) {
  auto *calls = static_cast<std::vector<int> *>(userdata);
  calls->push_back(rwflag);
  if (calls->size() > 10) return -1;
  strncpy(buf, "cb-pass", static_cast<size_t>(size));
  return 7;
}

int FailingCallback(char *, int, int, void *) { return -1; }

TEST_F(PemTest, PasswordCallbacks) {
  std::vector<uint8_t> der = ReadFile(P("ec.der"));
  std::vector<int> calls;
  BIO *bio = BIO_new(BIO_s_mem());
  ASSERT_EQ(PEM_ASN1_write_bio(WriteRaw, "EC PRIVATE KEY", bio, &der, EVP_aes_128_cbc(), nullptr, 0,
                               CountingCallback, &calls),
            1);
  std::string text = BioText(bio);
  BIO_free(bio);
  EXPECT_EQ(calls, std::vector<int>({1}));
  EXPECT_EQ(ReadBytes(text, "EC PRIVATE KEY", "cb-pass"), der);

  BIO *in = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  unsigned char *data = nullptr;
  long len = 0;
  ERR_clear_error();
  EXPECT_EQ(PEM_bytes_read_bio(&data, &len, nullptr, "EC PRIVATE KEY", in, FailingCallback,
                               nullptr),
            0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), PEM_R_BAD_PASSWORD_READ);
  BIO_free(in);

  // Writing: a failing callback or a negative length is READ_KEY; other ciphers are refused.
  bio = BIO_new(BIO_s_mem());
  ERR_clear_error();
  EXPECT_EQ(PEM_ASN1_write_bio(WriteRaw, "EC PRIVATE KEY", bio, &der, EVP_aes_128_cbc(), nullptr,
                               0, FailingCallback, nullptr),
            0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), PEM_R_READ_KEY);
  unsigned char pass[] = "x";
  EXPECT_EQ(PEM_ASN1_write_bio(WriteRaw, "EC PRIVATE KEY", bio, &der, EVP_aes_128_cbc(), pass, -1,
                               nullptr, nullptr),
            0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), PEM_R_READ_KEY);
  EXPECT_EQ(PEM_ASN1_write_bio(WriteRaw, "EC PRIVATE KEY", bio, &der, EVP_rc4(), pass, 1, nullptr,
                               nullptr),
            0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), PEM_R_UNSUPPORTED_CIPHER);
  EXPECT_EQ(BioText(bio), "");
  BIO_free(bio);
  ERR_clear_error();

  // An empty password is a password.
  bio = BIO_new(BIO_s_mem());
  unsigned char empty[] = "";
  ASSERT_EQ(PEM_ASN1_write_bio(WriteRaw, "EC PRIVATE KEY", bio, &der, EVP_des_ede3_cbc(), empty, 0,
                               nullptr, nullptr),
            1);
  EXPECT_EQ(ReadBytes(BioText(bio), "EC PRIVATE KEY", ""), der);
  BIO_free(bio);

  // The default callback copies the user's password when it fits, and wipes the buffer.
  char buf[1024];
  memset(buf, 'z', sizeof(buf));
  EXPECT_EQ(PEM_def_callback(buf, sizeof(buf), 0, const_cast<char *>("abc")), 3);
  EXPECT_EQ(std::string(buf, 4), std::string("abc\0", 4));
  std::string long_pass(1024, 'p');
  EXPECT_EQ(PEM_def_callback(buf, sizeof(buf), 0, long_pass.data()), 0);
  long_pass.resize(1023);
  EXPECT_EQ(PEM_def_callback(buf, sizeof(buf), 0, long_pass.data()), 1023);
  EXPECT_EQ(PEM_def_callback(nullptr, 10, 0, const_cast<char *>("abc")), 0);
  EXPECT_EQ(PEM_def_callback(buf, 0, 0, const_cast<char *>("abc")), 0);
}

TEST(PemHeaderLines, ProcTypeAndDekInfo) {
  char buf[PEM_BUFSIZE] = "";
  PEM_proc_type(buf, PEM_TYPE_ENCRYPTED);
  PEM_proc_type(buf, PEM_TYPE_MIC_CLEAR);
  PEM_proc_type(buf, 99);
  const char iv[] = "\x01\xab\xff\x00\x10\x20\x30\x40";
  PEM_dek_info(buf, "DES-CBC", 8, iv);
  EXPECT_STREQ(buf,
               "Proc-Type: 4,ENCRYPTED\nProc-Type: 4,MIC-CLEAR\nProc-Type: 4,BAD-TYPE\n"
               "DEK-Info: DES-CBC,01ABFF0010203040\n");

  // A full buffer gets no IV and is never overrun.
  char full[PEM_BUFSIZE];
  memset(full, 'a', sizeof(full) - 30);
  full[sizeof(full) - 30] = '\0';
  PEM_dek_info(full, "AES-256-CBC", 16, "0123456789abcdef");
  EXPECT_EQ(std::string(full).substr(sizeof(full) - 30), "DEK-Info: AES-256-CBC,");

  EVP_CIPHER_INFO info;
  char header[] = "Proc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,000102030405060708090a0B0c0D0e0F trailing\n";
  ASSERT_EQ(PEM_get_EVP_CIPHER_INFO(header, &info), 1);
  EXPECT_EQ(info.cipher, EVP_aes_128_cbc());
  for (int i = 0; i < 16; i++) EXPECT_EQ(info.iv[i], i);
  char none[] = "";
  ASSERT_EQ(PEM_get_EVP_CIPHER_INFO(none, &info), 1);
  EXPECT_EQ(info.cipher, nullptr);
  char short_header[] = "Proc-Type: 4,ENCRYPTED";
  ERR_clear_error();
  EXPECT_EQ(PEM_get_EVP_CIPHER_INFO(short_header, &info), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), PEM_R_SHORT_HEADER);
  ERR_clear_error();
}

// Typed readers and writers: each reads what openssl writes and writes it back unchanged.
class TypedPemTest : public PemTest {
 protected:
  static void SetUpTestSuite() {
    PemTest::SetUpTestSuite();
    std::string d = dir_->string();
    Openssl("openssl req -new -key " + d + "/rsa.pem -subj /CN=req -out " + d + "/req.pem");
    Openssl("openssl pkey -in " + d + "/rsa.pem -pubout -out " + d + "/pub.pem");
    Openssl("openssl rsa -in " + d + "/rsa.pem -RSAPublicKey_out -out " + d + "/rsapub.pem");
    Openssl("openssl dsaparam -out " + d + "/dsaparam.pem 1024");
    Openssl("openssl genpkey -genparam -algorithm DH -pkeyopt dh_param:ffdhe2048 -out " + d +
            "/dhparam.pem");
    Openssl("openssl ecparam -name secp384r1 -out " + d + "/ecparam.pem");
    Openssl("openssl pkey -in " + d + "/ec.pem -out " + d + "/ec_pk8.pem");
    Openssl("openssl pkcs8 -topk8 -in " + d + "/rsa.pem -v2 aes-256-cbc -passout pass:typed -out " +
            d + "/rsa_enc_pk8.pem");
    Openssl("openssl genpkey -algorithm ED25519 -out " + d + "/ed.pem");
    WriteText(d + "/crl.py",
              "import datetime, sys\n"
              "from cryptography import x509\n"
              "from cryptography.hazmat.primitives import hashes, serialization\n"
              "from cryptography.x509.oid import NameOID\n"
              "key = serialization.load_pem_private_key(open(sys.argv[1], 'rb').read(), None)\n"
              "now = datetime.datetime(2026, 1, 1)\n"
              "name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, 'pem')])\n"
              "b = x509.CertificateRevocationListBuilder().issuer_name(name)\n"
              "b = b.last_update(now).next_update(now + datetime.timedelta(days=9))\n"
              "r = x509.RevokedCertificateBuilder().serial_number(77).revocation_date(now).build()\n"
              "crl = b.add_revoked_certificate(r).sign(key, hashes.SHA256())\n"
              "open(sys.argv[2], 'wb').write(crl.public_bytes(serialization.Encoding.PEM))\n");
    Openssl("python3 " + d + "/crl.py " + d + "/rsa.pem " + d + "/crl.pem");
  }
};

// Reads |text| with a typed reader, writes it back with the matching writer.
template <typename T>
std::string RoundTrip(const std::string &text, T *(*read)(BIO *, T **, pem_password_cb *, void *),
                      int (*write)(BIO *, T *), void (*free_fn)(T *)) {
  BIO *in = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  T *obj = read(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  if (obj == nullptr) return "(read failed)";
  BIO *out = BIO_new(BIO_s_mem());
  std::string result = write(out, obj) == 1 ? BioText(out) : "(write failed)";
  BIO_free(out);
  free_fn(obj);
  return result;
}

TEST_F(TypedPemTest, ReadOpensslWriteBack) {
  struct Case {
    const char *file;
    std::string (*run)(const std::string &);
  } cases[] = {
      {"cert.pem", [](const std::string &t) {
         return RoundTrip<X509>(t, PEM_read_bio_X509, PEM_write_bio_X509, X509_free);
       }},
      {"req.pem", [](const std::string &t) {
         return RoundTrip<X509_REQ>(t, PEM_read_bio_X509_REQ, PEM_write_bio_X509_REQ,
                                    X509_REQ_free);
       }},
      {"crl.pem", [](const std::string &t) {
         return RoundTrip<X509_CRL>(t, PEM_read_bio_X509_CRL, PEM_write_bio_X509_CRL,
                                    X509_CRL_free);
       }},
      {"pub.pem", [](const std::string &t) {
         return RoundTrip<EVP_PKEY>(t, PEM_read_bio_PUBKEY, PEM_write_bio_PUBKEY, EVP_PKEY_free);
       }},
      {"pub.pem", [](const std::string &t) {
         return RoundTrip<RSA>(t, PEM_read_bio_RSA_PUBKEY, PEM_write_bio_RSA_PUBKEY, RSA_free);
       }},
      {"rsapub.pem", [](const std::string &t) {
         return RoundTrip<RSA>(t, PEM_read_bio_RSAPublicKey, PEM_write_bio_RSAPublicKey,
                               RSA_free);
       }},
      {"dsaparam.pem", [](const std::string &t) {
         return RoundTrip<DSA>(t, PEM_read_bio_DSAparams, PEM_write_bio_DSAparams, DSA_free);
       }},
      {"dhparam.pem", [](const std::string &t) {
         return RoundTrip<DH>(t, PEM_read_bio_DHparams, PEM_write_bio_DHparams, DH_free);
       }},
      {"ecparam.pem", [](const std::string &t) {
         BIO *in = BIO_new_mem_buf(t.data(), static_cast<int>(t.size()));
         EC_GROUP *g = PEM_read_bio_ECPKParameters(in, nullptr, nullptr, nullptr);
         BIO_free(in);
         if (g == nullptr) return std::string("(read failed)");
         BIO *out = BIO_new(BIO_s_mem());
         std::string r = PEM_write_bio_ECPKParameters(out, g) == 1 ? BioText(out) : "(failed)";
         BIO_free(out);
         EC_GROUP_free(g);
         return r;
       }},
      {"ec_pk8.pem", [](const std::string &t) {
         return RoundTrip<PKCS8_PRIV_KEY_INFO>(t, PEM_read_bio_PKCS8_PRIV_KEY_INFO,
                                               PEM_write_bio_PKCS8_PRIV_KEY_INFO,
                                               PKCS8_PRIV_KEY_INFO_free);
       }},
      {"rsa_enc_pk8.pem", [](const std::string &t) {
         return RoundTrip<X509_SIG>(t, PEM_read_bio_PKCS8, PEM_write_bio_PKCS8, X509_SIG_free);
       }},
      {"ec_pk8.pem", [](const std::string &t) {
         BIO *in = BIO_new_mem_buf(t.data(), static_cast<int>(t.size()));
         EVP_PKEY *k = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
         BIO_free(in);
         if (k == nullptr) return std::string("(read failed)");
         BIO *out = BIO_new(BIO_s_mem());
         std::string r =
             PEM_write_bio_PrivateKey(out, k, nullptr, nullptr, 0, nullptr, nullptr) == 1
                 ? BioText(out)
                 : "(failed)";
         BIO_free(out);
         EVP_PKEY_free(k);
         return r;
       }},
  };
  for (const Case &c : cases) {
    std::string text = ReadText(P(c.file));
    EXPECT_EQ(c.run(text), text) << c.file;
  }
  // The DSA parameters also come back through the generic parameter functions.
  std::string text = ReadText(P("dsaparam.pem"));
  BIO *in = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  EVP_PKEY *params = PEM_read_bio_Parameters(in, nullptr);
  BIO_free(in);
  ASSERT_NE(params, nullptr);
  BIO *out = BIO_new(BIO_s_mem());
  EXPECT_EQ(PEM_write_bio_Parameters(out, params), 1);
  EXPECT_EQ(BioText(out), text);
  BIO_free(out);
  EVP_PKEY_free(params);
}

EVP_PKEY *ReadKey(const std::string &text, const char *pass, EVP_PKEY **x = nullptr) {
  BIO *in = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  EVP_PKEY *k = PEM_read_bio_PrivateKey(in, x, nullptr, const_cast<char *>(pass));
  BIO_free(in);
  return k;
}

TEST_F(TypedPemTest, PrivateKeys) {
  // Every form of the same RSA key reads as that key.
  EVP_PKEY *plain = ReadKey(ReadText(P("rsa.pem")), nullptr);
  ASSERT_NE(plain, nullptr);
  EVP_PKEY *enc = ReadKey(ReadText(P("rsa_enc_pk8.pem")), "typed");
  ASSERT_NE(enc, nullptr);
  EXPECT_EQ(EVP_PKEY_cmp(plain, enc), 1);
  EVP_PKEY_free(enc);
  ERR_clear_error();
  EXPECT_EQ(ReadKey(ReadText(P("rsa_enc_pk8.pem")), "wrong"), nullptr);
  EXPECT_NE(ERR_peek_error(), 0u);

  std::string text = ReadText(P("rsa_enc_pk8.pem"));
  BIO *in = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  RSA *rsa = PEM_read_bio_RSAPrivateKey(in, nullptr, nullptr, const_cast<char *>("typed"));
  BIO_free(in);
  ASSERT_NE(rsa, nullptr);
  RSA_free(rsa);
  text = ReadText(P("ec.pem"));
  in = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  ERR_clear_error();
  EXPECT_EQ(PEM_read_bio_RSAPrivateKey(in, nullptr, nullptr, nullptr), nullptr);
  EXPECT_NE(ERR_peek_error(), 0u);
  BIO_free(in);
  in = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  EC_KEY *ec = PEM_read_bio_ECPrivateKey(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  ASSERT_NE(ec, nullptr);
  EC_KEY_free(ec);

  // A certificate after a key block is still found.
  in = BIO_new(BIO_s_mem());
  ASSERT_EQ(PEM_write_bio_RSAPrivateKey(in, EVP_PKEY_get0_RSA(plain), nullptr, nullptr, 0,
                                        nullptr, nullptr),
            1);
  std::string cert_text = ReadText(P("cert.pem"));
  BIO_write(in, cert_text.data(), static_cast<int>(cert_text.size()));
  X509 *cert = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
  EXPECT_NE(cert, nullptr);
  X509_free(cert);
  BIO_free(in);

  // PKCS#8 is what the generic writer writes; the traditional writer keeps the type's form.
  BIO *out = BIO_new(BIO_s_mem());
  ASSERT_EQ(PEM_write_bio_PrivateKey(out, plain, nullptr, nullptr, 0, nullptr, nullptr), 1);
  EXPECT_EQ(BioText(out).rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
  BIO_free(out);
  out = BIO_new(BIO_s_mem());
  ASSERT_EQ(PEM_write_bio_PrivateKey_traditional(out, plain, nullptr, nullptr, 0, nullptr,
                                                 nullptr),
            1);
  EXPECT_EQ(BioText(out).rfind("-----BEGIN RSA PRIVATE KEY-----\n", 0), 0u);
  BIO_free(out);
  out = BIO_new(BIO_s_mem());
  EXPECT_EQ(PEM_write_bio_Parameters(out, plain), 0);
  EXPECT_EQ(BioText(out), "");
  BIO_free(out);

  // A PrivateKeyInfo naming an algorithm nobody knows leaves the caller's key alone.
  std::vector<uint8_t> bogus = {0x30, 0x16, 0x02, 0x01, 0x00, 0x30, 0x0b, 0x06, 0x09,
                                0x2b, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x01, 0x01,
                                0x05, 0x00, 0x04, 0x02, 0x04, 0x00};
  bogus[1] = static_cast<uint8_t>(bogus.size() - 2);
  out = BIO_new(BIO_s_mem());
  PEM_write_bio(out, "PRIVATE KEY", "", bogus.data(), static_cast<long>(bogus.size()));
  EVP_PKEY *kept = plain;
  ERR_clear_error();
  EXPECT_EQ(ReadKey(BioText(out), nullptr, &kept), nullptr);
  EXPECT_EQ(kept, plain);
  BIO_free(out);

  // The PKCS#12 3DES scheme by NID: its OID and 2048 rounds, readable by openssl.
  out = BIO_new(BIO_s_mem());
  ASSERT_EQ(PEM_write_bio_PKCS8PrivateKey_nid(out, plain, NID_pbeWithSHA1And3_KeyTripleDES_CBC,
                                              "nid-pass", 8, nullptr, nullptr),
            1);
  std::string nid_text = BioText(out);
  BIO_free(out);
  EXPECT_EQ(nid_text.rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----\n", 0), 0u);
  in = BIO_new_mem_buf(nid_text.data(), static_cast<int>(nid_text.size()));
  X509_SIG *sig = PEM_read_bio_PKCS8(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  ASSERT_NE(sig, nullptr);
  uint8_t *der = nullptr;
  int der_len = i2d_X509_SIG(sig, &der);
  X509_SIG_free(sig);
  CBS cbs, epki, alg, oid, params, salt;
  uint64_t iterations = 0;
  CBS_init(&cbs, der, static_cast<size_t>(der_len));
  ASSERT_TRUE(CBS_get_asn1(&cbs, &epki, CBS_ASN1_SEQUENCE));
  ASSERT_TRUE(CBS_get_asn1(&epki, &alg, CBS_ASN1_SEQUENCE));
  ASSERT_TRUE(CBS_get_asn1(&alg, &oid, CBS_ASN1_OBJECT));
  ASSERT_TRUE(CBS_get_asn1(&alg, &params, CBS_ASN1_SEQUENCE));
  ASSERT_TRUE(CBS_get_asn1(&params, &salt, CBS_ASN1_OCTETSTRING));
  ASSERT_TRUE(CBS_get_asn1_uint64(&params, &iterations));
  EXPECT_EQ(kryptal_test::Hex(CBS_data(&oid), CBS_len(&oid)), "2a864886f70d010c0103");
  EXPECT_EQ(iterations, 2048u);
  OPENSSL_free(der);
  WriteText(P("nid.pem"), nid_text);
  Openssl("openssl pkey -in " + P("nid.pem") + " -passin pass:nid-pass -out " + P("nid_out.pem"));
  EVP_PKEY *back = ReadKey(ReadText(P("nid_out.pem")), nullptr);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(EVP_PKEY_cmp(back, plain), 1);
  EVP_PKEY_free(back);

  // PBES2 through the generic writer, with the password from the callback's user data.
  out = BIO_new(BIO_s_mem());
  ASSERT_EQ(PEM_write_bio_PKCS8PrivateKey(out, plain, EVP_aes_256_cbc(), nullptr, 0, nullptr,
                                          const_cast<char *>("cb-pass")),
            1);
  WriteText(P("pbes2.pem"), BioText(out));
  BIO_free(out);
  Openssl("openssl pkey -in " + P("pbes2.pem") + " -passin pass:cb-pass -noout");
  back = ReadKey(ReadText(P("pbes2.pem")), "cb-pass");
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(EVP_PKEY_cmp(back, plain), 1);
  EVP_PKEY_free(back);

  // The DER forms.
  out = BIO_new(BIO_s_mem());
  ASSERT_EQ(i2d_PKCS8PrivateKey_bio(out, plain, EVP_aes_128_cbc(), "der-pass", 8, nullptr,
                                    nullptr),
            1);
  back = d2i_PKCS8PrivateKey_bio(out, nullptr, nullptr, const_cast<char *>("der-pass"));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(EVP_PKEY_cmp(back, plain), 1);
  EVP_PKEY_free(back);
  BIO_free(out);
  EVP_PKEY_free(plain);
  ERR_clear_error();
}

std::string ReadAll(const fs::path &p) { return ReadText(p); }

STACK_OF(X509_INFO) *ReadBundle(const std::string &text, STACK_OF(X509_INFO) *sk = nullptr) {
  BIO *in = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  STACK_OF(X509_INFO) *ret = PEM_X509_INFO_read_bio(in, sk, nullptr, nullptr);
  BIO_free(in);
  return ret;
}

void FreeBundle(STACK_OF(X509_INFO) *sk) { sk_X509_INFO_pop_free(sk, X509_INFO_free); }

std::vector<uint8_t> CertDer(const X509 *x) {
  uint8_t *der = nullptr;
  int len = i2d_X509(x, &der);
  std::vector<uint8_t> out(der, der + (len > 0 ? len : 0));
  OPENSSL_free(der);
  return out;
}

// The system trust bundle: one record per certificate, the DER python's ssl module finds.
// Types without a traditional form of their own (everything but RSA, EC and DSA) come out of the
// traditional writer as PKCS#8 under PKCS#8's label: what openssl writes for them, and what both
// readers take back, encrypted or not.
TEST_F(TypedPemTest, TraditionalWriterWithoutATypeForm) {
  const std::string d = dir_->string();
  Openssl("openssl genpkey -algorithm X25519 -out " + d + "/x25519.pem");
  Openssl("openssl genpkey -algorithm RSA-PSS -pkeyopt rsa_keygen_bits:2048 -out " + d +
          "/rsapss.pem");
  EVP_PKEY *mldsa = nullptr;
  {
    EVP_PKEY_CTX *gen = EVP_PKEY_CTX_new_id(EVP_PKEY_PQDSA, nullptr);
    ASSERT_NE(gen, nullptr);
    ASSERT_EQ(EVP_PKEY_CTX_pqdsa_set_params(gen, NID_ML_DSA_44), 1);
    ASSERT_EQ(EVP_PKEY_keygen_init(gen), 1);
    ASSERT_EQ(EVP_PKEY_keygen(gen, &mldsa), 1);
    EVP_PKEY_CTX_free(gen);
  }
  struct Case {
    const char *name;
    const char *file;  // openssl's PKCS#8 of the key, "" for a key openssl does not know
  };
  for (const Case &c :
       {Case{"Ed25519", "ed.pem"}, Case{"X25519", "x25519.pem"}, Case{"ML-DSA-44", ""}}) {
    SCOPED_TRACE(c.name);
    const bool theirs = *c.file != '\0';
    EVP_PKEY *key = mldsa;
    if (theirs) {
      key = ReadKey(ReadText(P(c.file)), nullptr);
    } else {
      EVP_PKEY_up_ref(mldsa);
    }
    ASSERT_NE(key, nullptr);
    for (const bool encrypt : {false, true}) {
      SCOPED_TRACE(encrypt ? "encrypted" : "plain");
      BIO *out = BIO_new(BIO_s_mem());
      unsigned char pass[] = "trad-pass";
      ASSERT_EQ(PEM_write_bio_PrivateKey_traditional(out, key,
                                                     encrypt ? EVP_aes_256_cbc() : nullptr,
                                                     encrypt ? pass : nullptr,
                                                     encrypt ? 9 : 0, nullptr, nullptr),
                1);
      std::string text = BioText(out);
      BIO_free(out);
      EXPECT_EQ(text.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u) << text;
      if (theirs && !encrypt) {
        EXPECT_EQ(text, ReadText(P(c.file)));
      }
      EVP_PKEY *back = ReadKey(text, encrypt ? "trad-pass" : nullptr);
      ASSERT_NE(back, nullptr) << text;
      EXPECT_EQ(EVP_PKEY_cmp(back, key), 1);
      EVP_PKEY_free(back);
      if (theirs) {
        const std::string written = d + "/trad_written.pem";
        WriteText(written, text);
        Openssl("openssl pkey -in " + written + " -passin pass:trad-pass -out " + d +
                "/trad_back.pem");
        EXPECT_EQ(ReadText(d + "/trad_back.pem"), ReadText(P(c.file)));
      }
    }
    EVP_PKEY_free(key);
  }
  EVP_PKEY_free(mldsa);

  // RSA-PSS keys are read but never written: the writer says so and writes nothing.
  EVP_PKEY *pss = ReadKey(ReadText(P("rsapss.pem")), nullptr);
  ASSERT_NE(pss, nullptr);
  BIO *out = BIO_new(BIO_s_mem());
  ERR_clear_error();
  EXPECT_EQ(PEM_write_bio_PrivateKey_traditional(out, pss, nullptr, nullptr, 0, nullptr, nullptr),
            0);
  EXPECT_NE(ERR_peek_error(), 0u);
  EXPECT_EQ(BioText(out), "");
  BIO_free(out);
  EVP_PKEY_free(pss);
  ERR_clear_error();
}

TEST_F(TypedPemTest, SystemBundle) {
  const char *kBundle = "/etc/ssl/certs/ca-certificates.crt";
  if (!fs::exists(kBundle)) GTEST_SKIP() << "no system bundle";
  std::string text = ReadAll(kBundle);
  size_t begins = 0;
  for (size_t at = text.find("-----BEGIN "); at != std::string::npos;
       at = text.find("-----BEGIN ", at + 1)) {
    begins++;
  }
  ERR_clear_error();
  STACK_OF(X509_INFO) *sk = ReadBundle(text);
  ASSERT_NE(sk, nullptr);
  EXPECT_EQ(ERR_peek_error(), 0u);
  ASSERT_EQ(sk_X509_INFO_num(sk), begins);
  WriteText(P("ders.py"),
            "import ssl, re, sys\n"
            "text = open(sys.argv[1]).read()\n"
            "for m in re.findall(r'-----BEGIN CERTIFICATE-----.*?-----END CERTIFICATE-----', "
            "text, re.S):\n"
            "    print(ssl.PEM_cert_to_DER_cert(m).hex())\n");
  int status = 0;
  std::string hexes = RunCommand("python3 " + P("ders.py") + " " + kBundle, &status);
  ASSERT_EQ(status, 0);
  std::string ours;
  for (size_t i = 0; i < sk_X509_INFO_num(sk); i++) {
    const X509_INFO *xi = sk_X509_INFO_value(sk, i);
    ASSERT_NE(xi->certificate, nullptr);
    ours += kryptal_test::Hex(CertDer(xi->certificate)) + "\n";
  }
  EXPECT_EQ(ours, hexes);
  FreeBundle(sk);
}

TEST_F(TypedPemTest, BundleGrouping) {
  std::string cert = ReadText(P("cert.pem"));
  std::string key = ReadText(P("rsa.pem"));  // "PRIVATE KEY": skipped in bundles
  BIO *out = BIO_new(BIO_s_mem());
  EVP_PKEY *pkey = ReadKey(key, nullptr);
  ASSERT_NE(pkey, nullptr);
  ASSERT_EQ(PEM_write_bio_PrivateKey_traditional(out, pkey, nullptr, nullptr, 0, nullptr, nullptr),
            1);
  std::string trad = BioText(out);
  BIO_free(out);
  std::string crl = ReadText(P("crl.pem"));

  STACK_OF(X509_INFO) *sk = ReadBundle(cert + trad + key + "junk\n" + cert);
  ASSERT_NE(sk, nullptr);
  ASSERT_EQ(sk_X509_INFO_num(sk), 2u);
  EXPECT_NE(sk_X509_INFO_value(sk, 0)->certificate, nullptr);
  ASSERT_NE(sk_X509_INFO_value(sk, 0)->key_holder, nullptr);
  EXPECT_EQ(EVP_PKEY_cmp(sk_X509_INFO_value(sk, 0)->key_holder->pkey, pkey), 1);
  EXPECT_NE(sk_X509_INFO_value(sk, 1)->certificate, nullptr);
  EXPECT_EQ(sk_X509_INFO_value(sk, 1)->key_holder, nullptr);
  FreeBundle(sk);

  sk = ReadBundle(crl + crl);
  ASSERT_NE(sk, nullptr);
  EXPECT_EQ(sk_X509_INFO_num(sk), 2u);
  FreeBundle(sk);

  ERR_clear_error();
  sk = ReadBundle("");
  ASSERT_NE(sk, nullptr);
  EXPECT_EQ(sk_X509_INFO_num(sk), 0u);
  EXPECT_EQ(ERR_peek_error(), 0u);
  FreeBundle(sk);

  // A corrupt certificate in the middle: nothing is added to the caller's stack.
  STACK_OF(X509_INFO) *mine = ReadBundle(cert);
  ASSERT_NE(mine, nullptr);
  ASSERT_EQ(sk_X509_INFO_num(mine), 1u);
  X509_INFO *first = sk_X509_INFO_value(mine, 0);
  std::string corrupt = cert;
  corrupt[corrupt.find('\n') + 10] ^= 0x01;
  corrupt[corrupt.find('\n') + 11] ^= 0x01;
  EXPECT_EQ(ReadBundle(cert + corrupt + cert, mine), nullptr);
  ASSERT_EQ(sk_X509_INFO_num(mine), 1u);
  EXPECT_EQ(sk_X509_INFO_value(mine, 0), first);
  // And a good read appends to it.
  EXPECT_EQ(ReadBundle(cert + cert, mine), mine);
  EXPECT_EQ(sk_X509_INFO_num(mine), 3u);
  FreeBundle(mine);
  EVP_PKEY_free(pkey);
  ERR_clear_error();
}

// Encrypted keys stay encrypted in a bundle and go back out with their own label and IV.
TEST_F(TypedPemTest, BundleKeepsEncryptedKeys) {
  struct Case {
    const char *tool;
    const char *in;
    const char *flag;
    const char *label;
  } cases[] = {
      {"rsa -traditional", "rsa.pem", "-aes256", "RSA PRIVATE KEY"},
      {"ec", "ec.pem", "-aes256", "EC PRIVATE KEY"},
      {"ec", "ec.pem", "-des3", "EC PRIVATE KEY"},
  };
  std::string cert = ReadText(P("cert.pem"));
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.flag);
    Openssl(std::string("openssl ") + c.tool + " -in " + P(c.in) + " " + c.flag +
            " -passout pass:bundle -out " + P("bkey.pem"));
    std::string key = ReadText(P("bkey.pem"));
    std::string both = key + cert;
    BIO *in = BIO_new_mem_buf(both.data(), static_cast<int>(both.size()));
    STACK_OF(X509_INFO) *sk =
        PEM_X509_INFO_read_bio(in, nullptr, nullptr, const_cast<char *>("bundle"));
    BIO_free(in);
    ASSERT_NE(sk, nullptr);
    ASSERT_EQ(sk_X509_INFO_num(sk), 1u);
    const X509_INFO *xi = sk_X509_INFO_value(sk, 0);
    ASSERT_NE(xi->key_holder, nullptr);
    EXPECT_EQ(xi->key_holder->pkey, nullptr);
    EXPECT_GT(xi->encrypted_len, 0);

    BIO *out = BIO_new(BIO_s_mem());
    ERR_clear_error();
    EXPECT_EQ(PEM_X509_INFO_write_bio(out, xi, nullptr, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), PEM_R_CIPHER_IS_NULL);
    ASSERT_EQ(PEM_X509_INFO_write_bio(out, xi, const_cast<EVP_CIPHER *>(EVP_aes_128_cbc()),
                                      nullptr, 0, nullptr, nullptr),
              1);
    std::string written = BioText(out);
    BIO_free(out);
    EXPECT_EQ(written, key + cert);
    WriteText(P("back.pem"), written);
    Openssl("openssl pkey -in " + P("back.pem") + " -passin pass:bundle -noout");
    FreeBundle(sk);
  }
  ERR_clear_error();
}

}  // namespace
