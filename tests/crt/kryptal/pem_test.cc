// PEM armour and legacy PEM encryption against the openssl command: the text it writes, the
// framing it tolerates, the encrypted traditional keys it makes and reads.

#include <gtest/gtest.h>

#include <openssl/bio.h>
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

std::vector<uint8_t> ReadFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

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
    char tmpl[] = "/tmp/kryptal-pem-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = new fs::path(tmpl);
    std::string d = tmpl;
    Openssl("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + d + "/rsa.pem");
    Openssl("openssl rsa -traditional -in " + d + "/rsa.pem -outform DER -out " + d + "/rsa.der");
    Openssl("openssl ecparam -name prime256v1 -genkey -noout -out " + d + "/ec.pem");
    Openssl("openssl ec -in " + d + "/ec.pem -outform DER -out " + d + "/ec.der");
    Openssl("openssl req -x509 -new -key " + d + "/rsa.pem -subj /CN=pem -days 30 -out " + d +
            "/cert.pem");
    Openssl("openssl x509 -in " + d + "/cert.pem -outform DER -out " + d + "/cert.der");
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
  }
  static std::string P(const std::string &name) { return (*dir_ / name).string(); }

  static fs::path *dir_;
};
fs::path *PemTest::dir_ = nullptr;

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

}  // namespace
