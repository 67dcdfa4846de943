// Text forms of ASN.1 values and the structural dump, with `openssl asn1parse` as the oracle
// for the dump of real certificates, requests and keys.

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/mem.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asn1_test_util.h"
#include "test_util.h"

using kryptal_test::FromHex;
using kryptal_test::TakeFirstError;

namespace {

// Checks the text output of ASN.1 values: the structural dump, strings printed under different
// flags, and integers written as hex and read back. Each printer writes to a memory BIO through
// Capture, which returns the text and, on request, the printer's own return value. Dumps of
// generated certificates, requests and keys must equal what the openssl tool prints, while edge
// cases pair hand-written hex with literal text. Errors stay queued after a call, so a check for
// an empty queue needs earlier entries cleared first.
std::string Contents(BIO *bio) {
  const uint8_t *data;
  size_t len;
  EXPECT_TRUE(BIO_mem_contents(bio, &data, &len));
  return std::string(reinterpret_cast<const char *>(data), len);
}

// Runs |fn| on a memory stream and returns what it wrote.
template <typename Fn>
std::string Capture(Fn fn, int *ret = nullptr) {
  BIO *bio = BIO_new(BIO_s_mem());
  int r = fn(bio);
  if (ret != nullptr) {
    *ret = r;
  }
  // Contents copies out of the stream's own buffer, so this has to come before BIO_free.
  std::string out = Contents(bio);
  BIO_free(bio);
  return out;
}

std::string ParseDump(const std::vector<uint8_t> &der, int indent, int *ret = nullptr) {
  return Capture([&](BIO *bio) {
    return ASN1_parse(bio, der.data(), static_cast<long>(der.size()), indent);
  }, ret);
}

TEST(Asn1Parse, MatchesOpensslAsn1parse) {
  auto dir = kryptal_test::TempDir("asn1parse");
  const std::string d = kryptal_test::ShellQuote(dir.string());
  int status;
  // The steps are joined with && so that one status covers them all. The keys come in two layouts
  // each: rsa.der is PKCS#8 and rsa_trad.der the bare RSA structure, with the same split for the
  // EC pair.
  kryptal_test::RunCommand(
      "cd " + d + " && openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out rsa.pem 2>/dev/null"
      " && openssl pkey -in rsa.pem -outform DER -out rsa.der"
      " && openssl rsa -in rsa.pem -traditional -outform DER -out rsa_trad.der 2>/dev/null"
      " && openssl req -x509 -new -key rsa.pem -subj '/C=US/O=Example/CN=k8 test' -days 30"
      "    -outform DER -out cert.der"
      " && openssl req -new -key rsa.pem -subj '/CN=k8 request/emailAddress=k8@example.com'"
      "    -outform DER -out csr.der"
      " && openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -outform DER -out ec.der"
      " && openssl ec -in ec.der -inform DER -outform DER -out ec_trad.der 2>/dev/null",
      &status);
  ASSERT_EQ(0, status);
  std::vector<std::vector<uint8_t>> inputs;
  for (const char *name : {"cert.der", "csr.der", "rsa.der", "rsa_trad.der", "ec.der", "ec_trad.der"}) {
    inputs.push_back(kryptal_test::ReadFile(dir / name));
  }
  // BER: an indefinite SEQUENCE, and an OCTET STRING in pieces.
  inputs.push_back(FromHex("30800201050000"));
  // 24 80 opens a constructed OCTET STRING of indefinite length, 04 01 41 and 04 02 42 43 are its
  // pieces "A" and "BC", and 00 00 closes it.
  inputs.push_back(FromHex("2480040141040242430000"));
  for (size_t i = 0; i < inputs.size(); i++) {
    ASSERT_FALSE(inputs[i].empty()) << i;
    auto path = dir / ("in" + std::to_string(i) + ".der");
    kryptal_test::WriteFile(path, inputs[i]);
    // Indent 1 must match the tool's -i option and indent 0 its plain output.
    for (int indent : {0, 1}) {
      SCOPED_TRACE(std::to_string(i) + (indent ? " indented" : ""));
      std::string expected = kryptal_test::RunCommand(
          "openssl asn1parse -inform DER -in " + kryptal_test::ShellQuote(path.string()) +
              (indent ? " -i" : ""),
          &status);
      ASSERT_EQ(0, status);
      int ret;
      EXPECT_EQ(expected, ParseDump(inputs[i], indent, &ret));
      EXPECT_EQ(1, ret);
    }
  }
}

TEST(Asn1Parse, EdgeCases) {
  // The first number is the byte offset, d the depth, hl the header length and l the content
  // length. The INTEGER starts at offset 2, just after the SEQUENCE's two header bytes.
  EXPECT_EQ("    0:d=0  hl=2 l=   3 cons: SEQUENCE          \n"
            "    2:d=1  hl=2 l=   1 prim: INTEGER           :05\n",
            ParseDump(FromHex("3003020105"), 0));
  // Contents that break a rule, such as 0001 with its needless leading zero, are dumped as BAD and
  // still return 1, whereas a broken header returns 0: 3005020105 promises five bytes but has
  // three. In df2000 the tag number does not fit the first byte, so 20 carries it (32) and 00 is
  // the length.
  struct Case {
    const char *der;
    const char *tail;  // the end of the output
    int ret;
  } cases[] = {
      {"0201ff", "prim: INTEGER           :-01\n", 1},
      {"02020001", "prim: INTEGER           :BAD INTEGER:[0001]\n", 1},
      {"0a0100", "prim: ENUMERATED        :00\n", 1},
      {"060180", "prim: OBJECT            :BAD OBJECT:[80]\n", 1},
      {"0603550403", "prim: OBJECT            :commonName\n", 1},
      {"010200ff", "prim: BOOLEAN           :BAD BOOLEAN:0\n", 1},
      {"0101ff", "prim: BOOLEAN           :255\n", 1},
      {"0400", "prim: OCTET STRING      \n", 1},
      {"04020a41", "prim: OCTET STRING      :\nA\n", 1},
      {"04020041", "prim: OCTET STRING      [HEX DUMP]:0041\n", 1},
      {"1e020041", "prim: BMPSTRING         ", 0},
      {"8001ff", "prim: cont [ 0 ]        \n", 1},
      {"df2000", "prim: priv [ 32 ]       \n", 1},
      {"1f2000", "prim: <ASN1 32>         \n", 1},
      {"3005020105", "Error in encoding\n", 0},
      {"ff", "Error in encoding\n", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.der);
    int ret;
    std::string out = ParseDump(FromHex(c.der), 0, &ret);
    EXPECT_EQ(c.ret, ret);
    std::string tail = c.tail;
    // Without this guard the unsigned subtraction below would wrap for a short output and substr
    // would throw.
    ASSERT_GE(out.size(), tail.size()) << out;
    EXPECT_EQ(tail, out.substr(out.size() - tail.size()));
  }
  // The failing cases above may have queued errors, which would spoil the empty-queue check below.
  ERR_clear_error();
  // Contents that do not decode are shown, not reported on the error queue.
  ParseDump(FromHex("3009020200010603550480"), 0);
  EXPECT_EQ(0u, ERR_peek_error());

  // Hostile depth ends in a message, not in deep recursion.
  std::vector<uint8_t> deep;
  // Each 30 80 opens another indefinite SEQUENCE and none is closed, giving 200 levels in 400
  // bytes.
  for (int i = 0; i < 200; i++) {
    deep.push_back(0x30);
    deep.push_back(0x80);
  }
  int ret;
  std::string out = ParseDump(deep, 1, &ret);
  EXPECT_EQ(0, ret);
  EXPECT_NE(std::string::npos, out.find("BAD RECURSION DEPTH\n"));
  EXPECT_EQ(0, ASN1_parse(nullptr, deep.data(), 2, 0));
  EXPECT_EQ(0x0E000043u, TakeFirstError());
}

// One string to print: |hex| holds the content bytes alone, without tag or length, and |expected|
// is the whole output.
struct PrintCase {
  int type;
  const char *hex;
  unsigned long flags;
  const char *expected;
};

TEST(Asn1Print, StringPrintEx) {
  // Position matters for RFC 2253 escaping: in 23612020 the leading # and only the last of the two
  // spaces get a backslash. For c3a9, UTF8_CONVERT escapes the two UTF-8 bytes, while without it
  // the single code point E9 is escaped. Wider characters appear as \U with four digits or \W with
  // eight. DUMP_DER adds the header, so 0102 becomes #04020102.
  const PrintCase cases[] = {
      {V_ASN1_PRINTABLESTRING, "612c62", ASN1_STRFLGS_ESC_2253, "a\\,b"},
      {V_ASN1_PRINTABLESTRING, "612c62", ASN1_STRFLGS_ESC_2253 | ASN1_STRFLGS_ESC_QUOTE, "\"a,b\""},
      {V_ASN1_PRINTABLESTRING, "23612020", ASN1_STRFLGS_ESC_2253, "\\#a \\ "},
      {V_ASN1_PRINTABLESTRING, "5c22", ASN1_STRFLGS_ESC_2253, "\\\\\\\""},
      {V_ASN1_PRINTABLESTRING, "5c", ASN1_STRFLGS_ESC_CTRL, "\\\\"},
      {V_ASN1_PRINTABLESTRING, "5c", 0, "\\"},
      {V_ASN1_UTF8STRING, "c3a9", ASN1_STRFLGS_UTF8_CONVERT | ASN1_STRFLGS_ESC_MSB, "\\C3\\A9"},
      {V_ASN1_UTF8STRING, "c3a9", ASN1_STRFLGS_ESC_MSB, "\\E9"},
      {V_ASN1_BMPSTRING, "00e9", ASN1_STRFLGS_UTF8_CONVERT | ASN1_STRFLGS_ESC_MSB, "\\C3\\A9"},
      {V_ASN1_BMPSTRING, "00e9", ASN1_STRFLGS_ESC_MSB, "\\E9"},
      {V_ASN1_BMPSTRING, "4e2d", 0, "\\U4E2D"},
      {V_ASN1_UNIVERSALSTRING, "0001f600", 0, "\\W0001F600"},
      {V_ASN1_IA5STRING, "0a7f", ASN1_STRFLGS_ESC_CTRL, "\\0A\\7F"},
      {V_ASN1_OCTET_STRING, "0102", ASN1_STRFLGS_DUMP_ALL, "#0102"},
      {V_ASN1_OCTET_STRING, "0102", ASN1_STRFLGS_DUMP_ALL | ASN1_STRFLGS_DUMP_DER, "#04020102"},
      {V_ASN1_OCTET_STRING, "0102", ASN1_STRFLGS_DUMP_UNKNOWN | ASN1_STRFLGS_SHOW_TYPE,
       "OCTET STRING:#0102"},
      {V_ASN1_OCTET_STRING, "4142", 0, "AB"},
      {V_ASN1_UTF8STRING, "6869", ASN1_STRFLGS_SHOW_TYPE, "UTF8STRING:hi"},
      {V_ASN1_UTF8STRING, "6869", ASN1_STRFLGS_RFC2253 | ASN1_STRFLGS_IGNORE_TYPE, "hi"},
  };
  for (const PrintCase &c : cases) {
    SCOPED_TRACE(c.expected);
    ASN1_STRING *str = ASN1_STRING_type_new(c.type);
    std::vector<uint8_t> data = FromHex(c.hex);
    ASN1_STRING_set(str, data.data(), static_cast<ossl_ssize_t>(data.size()));
    int ret;
    std::string out = Capture([&](BIO *bio) { return ASN1_STRING_print_ex(bio, str, c.flags); }, &ret);
    EXPECT_EQ(c.expected, out);
    // The return value counts the characters written, and a null stream must give the same count.
    EXPECT_EQ(static_cast<int>(out.size()), ret);
    EXPECT_EQ(ret, ASN1_STRING_print_ex(nullptr, str, c.flags));  // measuring only
    ASN1_STRING_free(str);
  }

  // Odd-length wide strings and bad UTF-8 fail.
  ASN1_STRING *bmp = ASN1_STRING_type_new(V_ASN1_BMPSTRING);
  ASN1_STRING_set(bmp, "\x00", 1);
  EXPECT_EQ(-1, ASN1_STRING_print_ex(nullptr, bmp, 0));
  EXPECT_EQ(0x0C000000u | ASN1_R_INVALID_BMPSTRING, TakeFirstError());
  // The same object is relabelled; only its type changes here, and the next call replaces the
  // contents. The lone c3 announces a second byte that never comes.
  bmp->type = V_ASN1_UTF8STRING;
  ASN1_STRING_set(bmp, "\xc3", 1);
  EXPECT_EQ(-1, ASN1_STRING_print_ex(nullptr, bmp, 0));
  // ASN1_STRING_print works byte by byte: 01 and ff turn into dots, the newline stays, and the
  // UTF-8 type causes no failure.
  ASN1_STRING_set(bmp, "a\x01\xff\nb", 5);
  EXPECT_EQ("a..\nb", Capture([&](BIO *bio) { return ASN1_STRING_print(bio, bmp); }));
  ASN1_STRING_free(bmp);
}

TEST(Asn1Print, HexIntegersBothWays) {
  ASN1_INTEGER *ai = ASN1_INTEGER_new();
  ASN1_INTEGER_set(ai, -255);
  int ret;
  EXPECT_EQ("-FF", Capture([&](BIO *bio) { return i2a_ASN1_INTEGER(bio, ai); }, &ret));
  EXPECT_EQ(3, ret);
  std::vector<uint8_t> big(36, 0xab);
  ASN1_STRING_set(ai, big.data(), 36);
  // Setting -255 left the negative type behind and ASN1_STRING_set does not touch it, so without
  // this line the output would gain a minus sign.
  ai->type = V_ASN1_INTEGER;
  std::string out = Capture([&](BIO *bio) { return i2a_ASN1_INTEGER(bio, ai); }, &ret);
  // 36 bytes make 72 digits, and the backslash and newline after the first 70 digits bring the
  // total to 74.
  EXPECT_EQ(74, ret);
  EXPECT_EQ(std::string(70, 'A').size() + 4, out.size());
  EXPECT_EQ("\\\nAB", out.substr(70));
  ASN1_STRING_set(ai, "", 0);
  EXPECT_EQ("00", Capture([&](BIO *bio) { return i2a_ASN1_INTEGER(bio, ai); }));
  EXPECT_EQ("0", Capture([&](BIO *bio) { return i2a_ASN1_STRING(bio, ai, V_ASN1_OCTET_STRING); }));

  // A backslash before the newline joins the next line, so 0F and 10 read as 0f10, and a
  // continuation with nothing after it is a short line. Reading stops at the first character that
  // is not a hex digit, which is why 0f:x gives 0f.
  struct Case {
    const char *input;
    const char *hex;  // null: fails with |reason|
    int reason;
  } cases[] = {
      {"00FF\n", "ff", 0},
      {"0F\\\n10\n", "0f10", 0},
      {"0f:x\n", "0f", 0},
      {"ABC\n", nullptr, ASN1_R_ODD_NUMBER_OF_CHARS},
      {"A\n", nullptr, ASN1_R_SHORT_LINE},
      {"0F\\\n", nullptr, ASN1_R_SHORT_LINE},
      {"", nullptr, ASN1_R_SHORT_LINE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.input);
    // Length -1 means the text is measured up to its terminating zero. The stream reads the
    // literal in place.
    BIO *bio = BIO_new_mem_buf(c.input, -1);
    char buf[64];
    ASN1_INTEGER *out = ASN1_INTEGER_new();
    int ok = a2i_ASN1_INTEGER(bio, out, buf, sizeof(buf));
    EXPECT_EQ(c.hex != nullptr, ok == 1);
    if (c.hex != nullptr) {
      EXPECT_EQ(c.hex, kryptal_test::Hex(out->data, static_cast<size_t>(out->length)));
      EXPECT_EQ(V_ASN1_INTEGER, out->type);
    } else {
      // An expected code is the reason number combined with 0x0C in the top byte.
      EXPECT_EQ(0x0C000000u | static_cast<uint32_t>(c.reason), TakeFirstError());
    }
    ASN1_INTEGER_free(out);
    BIO_free(bio);
  }
  ASN1_INTEGER_free(ai);
  // The negative type is an internal marker for the sign, so it shares the INTEGER name.
  EXPECT_STREQ("INTEGER", ASN1_tag2str(V_ASN1_NEG_INTEGER));
  EXPECT_STREQ("(unknown)", ASN1_tag2str(31));
  EXPECT_STREQ("BMPSTRING", ASN1_tag2str(30));
}

}  // namespace
