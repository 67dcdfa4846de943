// ASN.1 primitive values, headers and multi-type strings: the openssl command as the oracle
// for encodings, python3's codecs for text conversions, and hand-made contents for the
// rules on malformed input.

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/bytestring.h>
#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/obj.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "asn1/internal.h"
#include "bytestring/internal.h"
#include "asn1_test_util.h"
#include "test_util.h"

using kryptal_test::Der;
using kryptal_test::FromHex;
using kryptal_test::Hex;
using kryptal_test::OpensslGenstr;
using kryptal_test::TakeFirstError;

namespace {

// Checks the ASN.1 primitive types by encoding values, decoding bytes and comparing both with
// outside references. Integers, identifiers, bit strings, strings and times are built through the
// library, compared with the DER the openssl command produces, then decoded from that command's
// bytes, so the encoder and decoder are not merely checked against each other. Content, header and
// conversion rules use tables of hand-written bytes, and random text goes through a generated
// python3 script. Failure cases compare the error queue with a packed code, library 0x0C in the
// top byte and the reason below it, so errors that a step leaves behind must be cleared before a
// later check reads the queue.
constexpr uint32_t Asn1Error(int reason) { return 0x0C000000u | static_cast<uint32_t>(reason); }

// An INTEGER or ENUMERATED value given as optionally signed hexadecimal.
ASN1_STRING *IntegerFromHex(const std::string &hex, int type) {
  // BN_hex2bn allocates the number because the pointer starts as null, and it accepts a leading
  // minus. The caller owns the returned string, while the BIGNUM is only a stepping stone and is
  // freed here.
  BIGNUM *bn = nullptr;
  EXPECT_TRUE(BN_hex2bn(&bn, hex.c_str()));
  ASN1_STRING *ret = type == V_ASN1_INTEGER ? BN_to_ASN1_INTEGER(bn, nullptr)
                                            : BN_to_ASN1_ENUMERATED(bn, nullptr);
  BN_free(bn);
  return ret;
}

std::string RandomSignedHex(std::mt19937 &rng, size_t max_bytes) {
  // The length is 1 to max_bytes whole bytes. With a limit of 600 many values pass 255 content
  // bytes, so the long form of the DER length is exercised as well as the short one.
  size_t len = 1 + rng() % max_bytes;
  std::string hex = (rng() & 1) ? "-" : "";
  static const char kDigits[] = "0123456789ABCDEF";
  hex += kDigits[1 + rng() % 15];  // no leading zero
  // The first digit is already in place, so the loop starts at 1 and stops at two digits per byte:
  // len 3 gives six digits. As the first digit is 1 to F, the value is nonzero and "-0" cannot
  // come out.
  for (size_t i = 1; i < 2 * len; i++) {
    hex += kDigits[rng() % 16];
  }
  return hex;
}

TEST(Asn1Primitive, IntegersEncodeAsOpensslAndDecodeBack) {
  // The fixed values sit where the sign byte appears or disappears. 80 needs a leading zero and
  // becomes 00 80, -80 fits in the single byte 80, -81 becomes ff 7f and -100 becomes ff 00.
  std::vector<std::string> values = {"0", "80", "-80", "100", "-100", "-8000000000000000",
                                     "10000000000000000", "7F", "-1", "FF", "-FF", "-81"};
  // A fixed seed gives the same sequence on each run, so a failing value can be reproduced.
  std::mt19937 rng(52);
  for (int i = 0; i < 12; i++) {
    values.push_back(RandomSignedHex(rng, 600));
  }
  for (const std::string &hex : values) {
    for (int type : {V_ASN1_INTEGER, V_ASN1_ENUMERATED}) {
      SCOPED_TRACE(hex + (type == V_ASN1_INTEGER ? " INTEGER" : " ENUMERATED"));
      bool neg = hex[0] == '-';
      // The openssl syntax wants the minus before the 0x prefix, so "-80" has to be split and
      // rebuilt as "INTEGER:-0x80".
      std::string spec = std::string(type == V_ASN1_INTEGER ? "INTEGER:" : "ENUMERATED:") +
                         (neg ? "-0x" + hex.substr(1) : "0x" + hex);
      std::vector<uint8_t> expected = OpensslGenstr(spec);
      ASSERT_FALSE(expected.empty());
      ASN1_STRING *value = IntegerFromHex(hex, type);
      ASSERT_NE(value, nullptr);
      std::vector<uint8_t> der = type == V_ASN1_INTEGER ? Der(value, i2d_ASN1_INTEGER)
                                                       : Der(value, i2d_ASN1_ENUMERATED);
      EXPECT_EQ(Hex(expected), Hex(der));

      // Decoding starts from the openssl bytes, not from our own encoding. The decoder advances p,
      // which is why a copy of the start pointer is passed and the end position can be checked
      // afterwards.
      const uint8_t *p = expected.data();
      ASN1_STRING *decoded =
          type == V_ASN1_INTEGER
              ? d2i_ASN1_INTEGER(nullptr, &p, static_cast<long>(expected.size()))
              : d2i_ASN1_ENUMERATED(nullptr, &p, static_cast<long>(expected.size()));
      ASSERT_NE(decoded, nullptr);
      EXPECT_EQ(p, expected.data() + expected.size());
      // The sign is held in the type, not in the data: 80 and -80 both store the byte 80 and
      // differ in V_ASN1_INTEGER against V_ASN1_NEG_INTEGER.
      EXPECT_EQ(value->type, decoded->type);
      EXPECT_EQ(0, ASN1_STRING_cmp(value, decoded));
      ASN1_STRING_free(decoded);
      ASN1_STRING_free(value);
    }
  }
}

TEST(Asn1Primitive, OtherUniversalTypesEncodeAsOpenssl) {
  // BOOLEAN and NULL.
  ASN1_TYPE *any = ASN1_TYPE_new();
  // For a BOOLEAN the pointer argument is itself the truth value and is not followed: non-null
  // means TRUE and null means FALSE.
  ASN1_TYPE_set(any, V_ASN1_BOOLEAN, reinterpret_cast<void *>(1));
  EXPECT_EQ(Hex(OpensslGenstr("BOOLEAN:TRUE")), Hex(Der(any, i2d_ASN1_TYPE)));
  ASN1_TYPE_set(any, V_ASN1_BOOLEAN, nullptr);
  EXPECT_EQ(Hex(OpensslGenstr("BOOLEAN:FALSE")), Hex(Der(any, i2d_ASN1_TYPE)));
  ASN1_TYPE_free(any);
  ASN1_NULL *null = ASN1_NULL_new();
  EXPECT_EQ(Hex(OpensslGenstr("NULL")), Hex(Der(null, i2d_ASN1_NULL)));
  ASN1_NULL_free(null);

  // Random object identifiers.
  std::mt19937 rng(7);
  for (int i = 0; i < 20; i++) {
    // The first number is 0 to 2 and the second 0 to 39, because DER folds the two into one
    // component as 40 times the first plus the second, and under 0 and 1 the second may not exceed
    // 39.
    std::string text = std::to_string(rng() % 3) + "." + std::to_string(rng() % 40);
    for (unsigned n = rng() % 6; n > 0; n--) {
      // Shifting a 32-bit value by a random 0 to 31 spreads the bit lengths evenly, so components
      // take from one to five base-128 bytes instead of nearly always five.
      text += "." + std::to_string(rng() >> (rng() % 32));
    }
    SCOPED_TRACE(text);
    std::vector<uint8_t> expected = OpensslGenstr("OID:" + text);
    // The final 1 restricts the parser to dotted numbers, so the text is not looked up as an
    // object name.
    ASN1_OBJECT *obj = OBJ_txt2obj(text.c_str(), 1);
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(Hex(expected), Hex(Der(obj, i2d_ASN1_OBJECT)));
    const uint8_t *p = expected.data();
    ASN1_OBJECT *decoded = d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(expected.size()));
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(0, OBJ_cmp(obj, decoded));
    ASN1_OBJECT_free(decoded);
    ASN1_OBJECT_free(obj);
  }

  // BIT STRING from a list of set bits.
  for (const std::vector<int> &bits : std::vector<std::vector<int>>{{0}, {0, 3, 9}, {7}, {15}, {1, 22}}) {
    std::string spec = "FORMAT:BITLIST,BITSTRING:";
    ASN1_BIT_STRING *bs = ASN1_BIT_STRING_new();
    for (size_t i = 0; i < bits.size(); i++) {
      spec += (i ? "," : "") + std::to_string(bits[i]);
      // Bit 0 is the top bit of the first byte, and the string grows as higher bits are set. For
      // {0, 3, 9} the data is 90 40 with six unused bits, so the contents are 06 90 40.
      ASSERT_TRUE(ASN1_BIT_STRING_set_bit(bs, bits[i], 1));
    }
    SCOPED_TRACE(spec);
    std::vector<uint8_t> expected = OpensslGenstr(spec);
    EXPECT_EQ(Hex(expected), Hex(Der(bs, i2d_ASN1_BIT_STRING)));
    const uint8_t *p = expected.data();
    ASN1_BIT_STRING *decoded = d2i_ASN1_BIT_STRING(nullptr, &p, static_cast<long>(expected.size()));
    ASSERT_NE(decoded, nullptr);
    // The highest bit set in the table is 22, so running to 31 also checks that positions past the
    // end read as zero in both strings.
    for (int b = 0; b < 32; b++) {
      EXPECT_EQ(ASN1_BIT_STRING_get_bit(bs, b), ASN1_BIT_STRING_get_bit(decoded, b)) << b;
    }
    ASN1_BIT_STRING_free(decoded);
    ASN1_BIT_STRING_free(bs);
  }
}

// One value in two forms: spec is what the openssl command parses, text is what the library is
// given. The text is a std::string with its own length because the OCTET STRING case starts with a
// zero byte, which would end a C string at once.
struct StringCase {
  const char *spec;
  int type;
  std::string text;  // UTF-8
};

TEST(Asn1Primitive, StringsAndTimesEncodeAsOpenssl) {
  const StringCase cases[] = {
      {"FORMAT:HEX,OCTETSTRING:00FF10", V_ASN1_OCTET_STRING, std::string("\x00\xff\x10", 3)},
      {"UTF8String:hello world", V_ASN1_UTF8STRING, "hello world"},
      {"FORMAT:UTF8,UTF8String:gr\xc3\xbc\xc3\x9f \xe4\xb8\xad \xf0\x9f\x98\x80", V_ASN1_UTF8STRING,
       "gr\xc3\xbc\xc3\x9f \xe4\xb8\xad \xf0\x9f\x98\x80"},
      {"PRINTABLESTRING:Test (1) = ok?", V_ASN1_PRINTABLESTRING, "Test (1) = ok?"},
      {"IA5STRING:user@example.com", V_ASN1_IA5STRING, "user@example.com"},
      {"FORMAT:UTF8,BMPSTRING:\xc3\xa9t\xc3\xa9 \xe4\xb8\xad", V_ASN1_BMPSTRING,
       "\xc3\xa9t\xc3\xa9 \xe4\xb8\xad"},
      {"UTCTIME:491231235959Z", V_ASN1_UTCTIME, "491231235959Z"},
      {"GENTIME:20500101000000Z", V_ASN1_GENERALIZEDTIME, "20500101000000Z"},
  };
  for (const StringCase &c : cases) {
    SCOPED_TRACE(c.spec);
    std::vector<uint8_t> expected = OpensslGenstr(c.spec);
    ASSERT_FALSE(expected.empty());
    ASN1_STRING *str = nullptr;
    // A BMPString stores two big-endian bytes per character, so the UTF-8 text has to be converted
    // rather than copied in. Allowing just one type in the mask makes the returned type
    // predictable.
    if (c.type == V_ASN1_BMPSTRING) {
      ASSERT_EQ(V_ASN1_BMPSTRING,
                ASN1_mbstring_copy(&str, reinterpret_cast<const uint8_t *>(c.text.data()),
                                   static_cast<ossl_ssize_t>(c.text.size()), MBSTRING_UTF8,
                                   B_ASN1_BMPSTRING));
    } else {
      // For the remaining types the stored contents are the bytes of the text as they stand, so no
      // conversion is needed.
      str = ASN1_STRING_type_new(c.type);
      ASSERT_TRUE(ASN1_STRING_set(str, c.text.data(), static_cast<ossl_ssize_t>(c.text.size())));
    }
    // Every one of these types is encoded through its own item.
    std::vector<uint8_t> der;
    // A type added to the table without a case here leaves der empty, and the comparison with the
    // openssl bytes then fails rather than passing unnoticed.
    switch (c.type) {
      case V_ASN1_OCTET_STRING: der = Der(str, i2d_ASN1_OCTET_STRING); break;
      case V_ASN1_UTF8STRING: der = Der(str, i2d_ASN1_UTF8STRING); break;
      case V_ASN1_PRINTABLESTRING: der = Der(str, i2d_ASN1_PRINTABLESTRING); break;
      case V_ASN1_IA5STRING: der = Der(str, i2d_ASN1_IA5STRING); break;
      case V_ASN1_BMPSTRING: der = Der(str, i2d_ASN1_BMPSTRING); break;
      case V_ASN1_UTCTIME: der = Der(str, i2d_ASN1_UTCTIME); break;
      case V_ASN1_GENERALIZEDTIME: der = Der(str, i2d_ASN1_GENERALIZEDTIME); break;
    }
    EXPECT_EQ(Hex(expected), Hex(der));

    // Decoded back through the type's own item.
    const uint8_t *own = expected.data();
    const long own_len = static_cast<long>(expected.size());
    // Starting from null means that a type with no case in the switch is caught by the assertion
    // after it.
    ASN1_STRING *own_value = nullptr;
    switch (c.type) {
      case V_ASN1_OCTET_STRING: own_value = d2i_ASN1_OCTET_STRING(nullptr, &own, own_len); break;
      case V_ASN1_UTF8STRING: own_value = d2i_ASN1_UTF8STRING(nullptr, &own, own_len); break;
      case V_ASN1_PRINTABLESTRING: own_value = d2i_ASN1_PRINTABLESTRING(nullptr, &own, own_len); break;
      case V_ASN1_IA5STRING: own_value = d2i_ASN1_IA5STRING(nullptr, &own, own_len); break;
      case V_ASN1_BMPSTRING: own_value = d2i_ASN1_BMPSTRING(nullptr, &own, own_len); break;
      case V_ASN1_UTCTIME: own_value = d2i_ASN1_UTCTIME(nullptr, &own, own_len); break;
      case V_ASN1_GENERALIZEDTIME: own_value = d2i_ASN1_GENERALIZEDTIME(nullptr, &own, own_len); break;
    }
    ASSERT_NE(own_value, nullptr);
    EXPECT_EQ(0, ASN1_STRING_cmp(str, own_value));
    ASN1_STRING_free(own_value);

    // And decoded back as the multi-type ASN1_PRINTABLE or ASN1_TIME where they fit.
    const uint8_t *p = expected.data();
    ASN1_STRING *decoded;
    if (c.type == V_ASN1_UTCTIME || c.type == V_ASN1_GENERALIZEDTIME) {
      decoded = d2i_ASN1_TIME(nullptr, &p, static_cast<long>(expected.size()));
    } else {
      decoded = d2i_ASN1_PRINTABLE(nullptr, &p, static_cast<long>(expected.size()));
      if (c.type == V_ASN1_OCTET_STRING) {
        EXPECT_EQ(decoded, nullptr);  // not one of ASN1_PRINTABLE's types
        // The refused decode leaves an error in the queue, which later checks would otherwise pick
        // up as their own. The pointer is then set back to the start before the second attempt.
        ERR_clear_error();
        p = expected.data();
        decoded = d2i_ASN1_OCTET_STRING(nullptr, &p, static_cast<long>(expected.size()));
      }
    }
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(c.type, decoded->type);
    EXPECT_EQ(0, ASN1_STRING_cmp(str, decoded));
    ASN1_STRING_free(decoded);
    ASN1_STRING_free(str);
  }
}

TEST(Asn1Primitive, IntegerContents) {
  // The contents are the value bytes alone, without tag and length. The magnitude is what ends up
  // in the string's data: ff 7f is -129, so it is stored as 81 with the negative type, and zero is
  // stored as no bytes at all. 0000 and ffff are refused because their first byte only repeats the
  // sign of the second.
  struct Case {
    const char *contents;
    const char *magnitude;  // null: decoding fails with INVALID_INTEGER
    bool negative;
  } cases[] = {
      {"00", "", false},       {"0080", "80", false}, {"ff7f", "81", true},
      {"80", "80", true},      {"ff00", "0100", true}, {"0000", nullptr, false},
      {"ffff", nullptr, false}, {"", nullptr, false},  {"7f", "7f", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.contents);
    std::vector<uint8_t> in = FromHex(c.contents);
    const uint8_t *p = in.data();
    // Emptying the queue first makes sure that the error read below was raised by this case.
    ERR_clear_error();
    ASN1_INTEGER *ai = c2i_ASN1_INTEGER(nullptr, &p, static_cast<long>(in.size()));
    if (c.magnitude == nullptr) {
      EXPECT_EQ(ai, nullptr);
      EXPECT_EQ(Asn1Error(ASN1_R_INVALID_INTEGER), TakeFirstError());
      continue;
    }
    ASSERT_NE(ai, nullptr);
    EXPECT_EQ(c.magnitude, Hex(ai->data, static_cast<size_t>(ai->length)));
    EXPECT_EQ(c.negative ? V_ASN1_NEG_INTEGER : V_ASN1_INTEGER, ai->type);
    // Encoding gives the contents back.
    uint8_t buf[8];
    // The encoder moves q past what it wrote, so buf is kept as the start for the comparison.
    uint8_t *q = buf;
    int len = i2c_ASN1_INTEGER(ai, &q);
    EXPECT_EQ(c.contents, Hex(buf, static_cast<size_t>(len)));
    ASN1_INTEGER_free(ai);
  }

  // Magnitude 80 01 negative needs a sign byte; negative zero is zero.
  ASN1_INTEGER *ai = ASN1_INTEGER_new();
  // The two's complement of 8001 is 7fff, whose top bit is clear and would read as positive. An ff
  // byte therefore goes in front, giving ff 7f ff.
  ASSERT_TRUE(ASN1_STRING_set(ai, "\x80\x01", 2));
  ai->type = V_ASN1_NEG_INTEGER;
  uint8_t buf[4], *q = buf;
  int len = i2c_ASN1_INTEGER(ai, &q);
  EXPECT_EQ("ff7fff", Hex(buf, static_cast<size_t>(len)));
  // Only the data is replaced, and the type is still V_ASN1_NEG_INTEGER. The encoding must
  // nevertheless be the ordinary zero: tag 02, length 01 and one zero byte.
  ASSERT_TRUE(ASN1_STRING_set(ai, "", 0));
  EXPECT_EQ("020100", Hex(Der(ai, i2d_ASN1_INTEGER)));
  ASN1_INTEGER_free(ai);
}

TEST(Asn1Primitive, IntegerConversions) {
  ASN1_INTEGER *ai = ASN1_INTEGER_new();
  // INT64_MIN is the awkward end of the range because its magnitude, 2 to the power 63, does not
  // itself fit in an int64_t.
  ASSERT_TRUE(ASN1_INTEGER_set_int64(ai, INT64_MIN));
  EXPECT_EQ("8000000000000000", Hex(ai->data, static_cast<size_t>(ai->length)));
  EXPECT_EQ(V_ASN1_NEG_INTEGER, ai->type);
  int64_t v;
  ASSERT_TRUE(ASN1_INTEGER_get_int64(&v, ai));
  EXPECT_EQ(INT64_MIN, v);
  // Changing the type alone turns the same eight bytes into +2^63. That is one more than
  // INT64_MAX, so the signed reader must refuse it while the unsigned reader still accepts it.
  ai->type = V_ASN1_INTEGER;
  EXPECT_FALSE(ASN1_INTEGER_get_int64(&v, ai));
  EXPECT_EQ(Asn1Error(ASN1_R_INVALID_INTEGER), TakeFirstError());
  uint64_t u;
  ASSERT_TRUE(ASN1_INTEGER_get_uint64(&u, ai));
  EXPECT_EQ(UINT64_C(0x8000000000000000), u);

  // The legacy reader cannot report errors: it leaves the queue empty.
  ASSERT_TRUE(ASN1_STRING_set(ai, "\x01\x00\x00\x00\x00\x00\x00\x00\x00", 9));
  EXPECT_EQ(-1, ASN1_INTEGER_get(ai));
  EXPECT_EQ(0u, ERR_peek_error());
  EXPECT_EQ(0, ASN1_INTEGER_get(nullptr));

  // INTEGER and ENUMERATED share one C type, so the compiler accepts this call and the mismatch
  // has to be detected at run time from the type field.
  ASN1_ENUMERATED *en = ASN1_ENUMERATED_new();
  EXPECT_FALSE(ASN1_INTEGER_get_int64(&v, en));
  EXPECT_EQ(Asn1Error(ASN1_R_WRONG_INTEGER_TYPE), TakeFirstError());
  ASN1_ENUMERATED_free(en);

  // Ordering: negative before non-negative, and reversed among negatives.
  ASN1_INTEGER *m5 = ASN1_INTEGER_new(), *m3 = ASN1_INTEGER_new(), *z = ASN1_INTEGER_new(),
               *p3 = ASN1_INTEGER_new();
  ASN1_INTEGER_set(m5, -5);
  ASN1_INTEGER_set(m3, -3);
  ASN1_INTEGER_set(z, 0);
  ASN1_INTEGER_set(p3, 3);
  // The stored magnitudes are 5 and 3, so comparing the bytes alone would put these two the wrong
  // way round.
  EXPECT_LT(ASN1_INTEGER_cmp(m5, m3), 0);
  EXPECT_LT(ASN1_INTEGER_cmp(m3, z), 0);
  EXPECT_LT(ASN1_INTEGER_cmp(z, p3), 0);
  EXPECT_GT(ASN1_INTEGER_cmp(p3, m5), 0);
  BIGNUM *bn = ASN1_INTEGER_to_BN(m5, nullptr);
  ASSERT_NE(bn, nullptr);
  EXPECT_TRUE(BN_is_negative(bn));
  BN_free(bn);
  for (ASN1_INTEGER *x : {m5, m3, z, p3, ai}) {
    ASN1_INTEGER_free(x);
  }
}

TEST(Asn1Primitive, BitStrings) {
  // The first content byte counts the unused low bits of the last byte and may be 0 to 7. In 0103
  // one bit is declared unused but is set, 0800 has a count out of range, 01 declares an unused
  // bit with no data byte to hold it, and the empty input lacks even the count.
  struct Case {
    const char *contents;
    int reason;  // 0: valid
  } cases[] = {
      {"0780", 0},
      {"00", 0},
      {"0103", ASN1_R_INVALID_BIT_STRING_PADDING},
      {"0800", ASN1_R_INVALID_BIT_STRING_BITS_LEFT},
      {"01", ASN1_R_INVALID_BIT_STRING_PADDING},
      {"", ASN1_R_STRING_TOO_SHORT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.contents);
    std::vector<uint8_t> in = FromHex(c.contents);
    const uint8_t *p = in.data();
    ASN1_BIT_STRING *bs = c2i_ASN1_BIT_STRING(nullptr, &p, static_cast<long>(in.size()));
    if (c.reason != 0) {
      EXPECT_EQ(bs, nullptr);
      EXPECT_EQ(Asn1Error(c.reason), TakeFirstError());
      continue;
    }
    ASSERT_NE(bs, nullptr);
    uint8_t buf[4], *q = buf;
    int len = i2c_ASN1_BIT_STRING(bs, &q);
    // The round trip shows that the unused-bit count is kept: 0780 comes back with its count of 7
    // rather than as a full byte.
    EXPECT_EQ(c.contents, Hex(buf, static_cast<size_t>(len)));
    ASN1_BIT_STRING_free(bs);
  }

  // Bit 9 on an empty string, then cleared again.
  ASN1_BIT_STRING *bs = ASN1_BIT_STRING_new();
  // Bit 9 is the second bit of the second byte, mask 40, so the string grows to 00 40. Ten of its
  // sixteen bits are used, which gives the count 06 in the encoding below.
  ASSERT_TRUE(ASN1_BIT_STRING_set_bit(bs, 9, 1));
  EXPECT_EQ("0040", Hex(bs->data, static_cast<size_t>(bs->length)));
  uint8_t buf[4], *q = buf;
  EXPECT_EQ(3, i2c_ASN1_BIT_STRING(bs, &q));
  EXPECT_EQ("060040", Hex(buf, 3));
  EXPECT_TRUE(ASN1_BIT_STRING_get_bit(bs, 9));
  EXPECT_FALSE(ASN1_BIT_STRING_get_bit(bs, 100));
  // Clearing the last set bit leaves nothing but trailing zeros, and these are dropped on
  // encoding, so only the count byte 00 remains. q has to be reset first because the previous call
  // advanced it.
  ASSERT_TRUE(ASN1_BIT_STRING_set_bit(bs, 9, 0));
  q = buf;
  EXPECT_EQ(1, i2c_ASN1_BIT_STRING(bs, &q));
  EXPECT_EQ("00", Hex(buf, 1));
  EXPECT_FALSE(ASN1_BIT_STRING_set_bit(bs, -1, 1));
  ASN1_BIT_STRING_free(bs);

  // One bit sorts before eight bits of the same data byte.
  std::vector<uint8_t> one = FromHex("0780"), eight = FromHex("0080");
  const uint8_t *p1 = one.data(), *p8 = eight.data();
  ASN1_BIT_STRING *a = c2i_ASN1_BIT_STRING(nullptr, &p1, 2);
  ASN1_BIT_STRING *b = c2i_ASN1_BIT_STRING(nullptr, &p8, 2);
  EXPECT_LT(ASN1_STRING_cmp(a, b), 0);
  size_t nbytes;
  // The first string is one bit long, which is not a whole number of bytes, so it has no byte
  // count to report. The second has eight bits and reports one byte.
  EXPECT_FALSE(ASN1_BIT_STRING_num_bytes(a, &nbytes));
  ASSERT_TRUE(ASN1_BIT_STRING_num_bytes(b, &nbytes));
  EXPECT_EQ(1u, nbytes);
  static const uint8_t kAllowed[] = {0x80};
  // The check asks whether each set bit is also set in the allowed mask. With a mask length of 0
  // no bit is allowed, so the same string fails.
  EXPECT_TRUE(ASN1_BIT_STRING_check(a, kAllowed, 1));
  EXPECT_FALSE(ASN1_BIT_STRING_check(a, kAllowed, 0));
  ASN1_BIT_STRING_free(a);
  ASN1_BIT_STRING_free(b);
}

TEST(Asn1Primitive, StringSetLimitsAndAnyValues) {
  ASN1_STRING *str = ASN1_STRING_new();
  // The buffer is one byte longer than the largest accepted length, 0x4000000, so both sides of
  // the limit are tested with readable memory.
  std::vector<uint8_t> big(0x4000001, 'x');
  EXPECT_TRUE(ASN1_STRING_set(str, big.data(), 0x4000000));
  EXPECT_EQ(0x4000000, str->length);
  EXPECT_FALSE(ASN1_STRING_set(str, big.data(), 0x4000001));
  EXPECT_EQ(0x0C000045u, TakeFirstError());  // overflow
  // A length of -1 asks for the length of a C string, which a null pointer cannot supply. This
  // failure is reported by the return value alone.
  EXPECT_FALSE(ASN1_STRING_set(str, nullptr, -1));
  EXPECT_EQ(0u, ERR_peek_error());
  ASSERT_TRUE(ASN1_STRING_set(str, "abc", -1));
  EXPECT_EQ(3, str->length);
  // A zero byte is kept after the data but is not counted in the length.
  EXPECT_EQ('\0', str->data[3]);
  // A source inside the string's own buffer survives the buffer being reallocated.
  ASSERT_TRUE(ASN1_STRING_copy(str, str));
  EXPECT_EQ("abc", std::string(reinterpret_cast<char *>(str->data), 3));
  // Source and destination overlap here: bytes 1 and 2 move to positions 0 and 1, so a copy that
  // assumes separate ranges would not do.
  ASSERT_TRUE(ASN1_STRING_set(str, str->data + 1, 2));
  EXPECT_EQ("bc", std::string(reinterpret_cast<char *>(str->data), 2));
  EXPECT_EQ('\0', str->data[2]);
  ASN1_STRING_free(str);

  ASN1_TYPE *a = ASN1_TYPE_new(), *b = ASN1_TYPE_new();
  ASN1_TYPE_set(a, V_ASN1_NULL, nullptr);
  ASN1_TYPE_set(b, V_ASN1_NULL, nullptr);
  EXPECT_EQ(0, ASN1_TYPE_cmp(a, b));
  // The pointer a serves merely as some non-null value, that is TRUE. The comparison gives 0xff
  // because TRUE is held as 0xff and FALSE as 0, and the result is their difference.
  ASN1_TYPE_set(a, V_ASN1_BOOLEAN, a);
  ASN1_TYPE_set(b, V_ASN1_BOOLEAN, nullptr);
  EXPECT_EQ(0xff, ASN1_TYPE_cmp(a, b));
  ASN1_OBJECT *cn = OBJ_nid2obj(NID_commonName);
  ASSERT_TRUE(ASN1_TYPE_set1(a, V_ASN1_OBJECT, cn));
  EXPECT_EQ(cn, a->value.object);  // built-in records are shared, not copied
  EXPECT_EQ(V_ASN1_OBJECT, ASN1_TYPE_get(a));
  ASN1_TYPE_free(a);
  ASN1_TYPE_free(b);

  // Objects without data, and with data that is not an OID.
  BIO *bio = BIO_new(BIO_s_mem());
  ASN1_OBJECT *empty = ASN1_OBJECT_new();
  EXPECT_EQ(4, i2a_ASN1_OBJECT(bio, empty));
  // The byte 80 has its continuation bit set but nothing follows it, so it is not a complete
  // component. Creating the object succeeds all the same, and the bad contents show only when it
  // is printed.
  static const uint8_t kBad[] = {0x80};
  ASN1_OBJECT *bad = ASN1_OBJECT_create(NID_undef, kBad, 1, nullptr, nullptr);
  EXPECT_EQ(9, i2a_ASN1_OBJECT(bio, bad));
  const uint8_t *contents;
  size_t len;
  // The contents pointer refers to the BIO's own memory, so the comparison has to come before
  // BIO_free. Both prints were appended to the same BIO, hence the joined text of 4 plus 9
  // characters.
  ASSERT_TRUE(BIO_mem_contents(bio, &contents, &len));
  EXPECT_EQ("NULL<INVALID>", std::string(reinterpret_cast<const char *>(contents), len));
  EXPECT_EQ(-1, i2d_ASN1_OBJECT(empty, nullptr));
  EXPECT_EQ(Asn1Error(ASN1_R_ILLEGAL_OBJECT), TakeFirstError());
  ASN1_OBJECT_free(empty);
  ASN1_OBJECT_free(bad);
  BIO_free(bio);
}

TEST(Asn1Header, GetObjectAndSizes) {
  // In the result, 0x20 marks a constructed element, 0x01 an indefinite length and 0x80 a failure,
  // so 3080 gives 0x21. In df8f7f00 the low five bits of df are all set, so the tag follows in
  // base 128: 15 * 128 + 127 = 2047.
  struct Case {
    const char *in;
    int ret;
    long len;
    int tag;
    int xclass;
  } cases[] = {
      {"0000", 0x00, 0, 0, 0},
      {"3080", 0x21, 0, 16, 0},
      {"1f810000", 0x00, 0, 128, 0},
      {"a303020101", 0x20, 3, 3, 0x80},
      {"df8f7f00", 0x00, 0, 2047, 0xc0},
      {"1f820000", 0x80, 0, 0, 0},   // universal tag 256
      {"1f8200", 0x80, 0, 0, 0},
      {"0205", 0x80, 0, 0, 0},       // longer than the input
      {"0280", 0x80, 0, 0, 0},       // indefinite primitive
      {"04840000000100", 0x00, 1, 4, 0},  // non-minimal lengths are tolerated
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in);
    std::vector<uint8_t> in = FromHex(c.in);
    const uint8_t *p = in.data();
    // The -1 values cannot be mistaken for an expected result, so an output that was not written
    // shows up in the comparisons.
    long len = -1;
    int tag = -1, xclass = -1;
    int ret = ASN1_get_object(&p, &len, &tag, &xclass, static_cast<long>(in.size()));
    EXPECT_EQ(c.ret, ret);
    // On failure the input pointer must not have moved, and the other outputs are not looked at.
    if (ret == 0x80) {
      EXPECT_EQ(Asn1Error(ASN1_R_HEADER_TOO_LONG), TakeFirstError());
      EXPECT_EQ(in.data(), p);
      continue;
    }
    EXPECT_EQ(c.len, len);
    EXPECT_EQ(c.tag, tag);
    EXPECT_EQ(c.xclass, xclass);
  }

  // One tag byte, two length bytes (81 c8) and 200 content bytes make 203. A first argument of 2
  // means indefinite length, where tag, 80 and the two end-of-contents bytes make 4.
  EXPECT_EQ(203, ASN1_object_size(1, 200, 16));
  EXPECT_EQ(4, ASN1_object_size(2, 0, 16));
  // The content length fits in an int, but adding the header passes INT32_MAX, so the size is
  // reported as -1 instead of wrapping round.
  EXPECT_EQ(-1, ASN1_object_size(0, INT32_MAX - 2, 2));
  EXPECT_EQ(-1, ASN1_object_size(0, -1, 2));

  uint8_t buf[16], *p = buf;
  // Tag 100 is too big for the five tag bits, so the first byte is bf (context class, constructed,
  // all tag bits set) and 64 follows. The length 300 becomes 82 01 2c.
  ASN1_put_object(&p, 1, 300, 100, V_ASN1_CONTEXT_SPECIFIC);
  EXPECT_EQ("bf64" "82012c", Hex(buf, static_cast<size_t>(p - buf)));
  EXPECT_EQ(ASN1_object_size(1, 300, 100), static_cast<int>(p - buf) + 300);
  p = buf;
  ASN1_put_object(&p, 2, 0, 16, V_ASN1_UNIVERSAL);
  EXPECT_EQ(2, ASN1_put_eoc(&p));
  EXPECT_EQ("30800000", Hex(buf, static_cast<size_t>(p - buf)));
  // The mask bits are not simply 1 shifted by the tag: tag 12 gives 0x2000, not 0x1000. Tag 31 is
  // outside the universal numbers covered and gives no bit.
  EXPECT_EQ(0x2000ul, ASN1_tag2bit(12));
  EXPECT_EQ(0x1000ul, ASN1_tag2bit(29));
  EXPECT_EQ(0ul, ASN1_tag2bit(31));
}

TEST(Asn1MultiString, MaskChoosesTheType) {
  // A mask of 0 selects the default set of types, and the narrowest that holds every character
  // wins. The ampersand is not a PrintableString character, so "a&b" moves on to T61String, and
  // U+1F600 does not fit in the two bytes of a BMPString, so it needs UTF8String or
  // UniversalString.
  struct Case {
    const char *utf8;
    unsigned long mask;
    int type;  // -1: ILLEGAL_CHARACTERS
  } cases[] = {
      {"Hello", 0, V_ASN1_PRINTABLESTRING},
      {"a&b", 0, V_ASN1_T61STRING},
      {"caf\xc3\xa9", 0, V_ASN1_T61STRING},
      {"\xe4\xb8\xad", 0, V_ASN1_BMPSTRING},
      {"\xf0\x9f\x98\x80", 0, V_ASN1_UTF8STRING},
      {"Hello", B_ASN1_UTF8STRING, V_ASN1_UTF8STRING},
      {"\xe4\xb8\xad", B_ASN1_UTF8STRING, V_ASN1_UTF8STRING},
      {"Hello", B_ASN1_NUMERICSTRING, -1},
      {"\xf0\x9f\x98\x80", B_ASN1_NUMERICSTRING, -1},
      {"a&b", B_ASN1_IA5STRING | B_ASN1_UNIVERSALSTRING, V_ASN1_IA5STRING},
      {"\xf0\x9f\x98\x80", B_ASN1_BMPSTRING | B_ASN1_UNIVERSALSTRING, V_ASN1_UNIVERSALSTRING},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.utf8);
    ASN1_STRING *out = nullptr;
    // The length -1 means that the text ends at its zero byte, which works because no case
    // contains one inside.
    int ret = ASN1_mbstring_copy(&out, reinterpret_cast<const uint8_t *>(c.utf8), -1,
                                 MBSTRING_UTF8, c.mask);
    EXPECT_EQ(c.type, ret);
    if (c.type == -1) {
      EXPECT_EQ(Asn1Error(ASN1_R_ILLEGAL_CHARACTERS), TakeFirstError());
      EXPECT_EQ(out, nullptr);
      continue;
    }
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(c.type, out->type);
    uint8_t *utf8 = nullptr;
    int len = ASN1_STRING_to_UTF8(&utf8, out);
    ASSERT_GE(len, 0);
    EXPECT_EQ(std::string(c.utf8), std::string(reinterpret_cast<char *>(utf8), static_cast<size_t>(len)));
    OPENSSL_free(utf8);
    ASN1_STRING_free(out);
  }

  // A byte-order mark first in UCS-2 is refused; later it is an ordinary character.
  static const uint8_t kBomFirst[] = {0xfe, 0xff, 0x00, 0x41};
  static const uint8_t kBomLater[] = {0x00, 0x41, 0xfe, 0xff};
  // With a null output pointer nothing is returned but the chosen type, so these calls test
  // validation without anything to free.
  EXPECT_EQ(-1, ASN1_mbstring_copy(nullptr, kBomFirst, 4, MBSTRING_BMP, 0));
  EXPECT_EQ(Asn1Error(ASN1_R_ILLEGAL_CHARACTERS), TakeFirstError());
  EXPECT_EQ(V_ASN1_BMPSTRING, ASN1_mbstring_copy(nullptr, kBomLater, 4, MBSTRING_BMP, 0));
  static const uint8_t kOddBmp[] = {0x00, 0x41, 0x00};
  EXPECT_EQ(-1, ASN1_mbstring_copy(nullptr, kOddBmp, 3, MBSTRING_BMP, 0));
  EXPECT_EQ(Asn1Error(ASN1_R_INVALID_BMPSTRING), TakeFirstError());
  static const uint8_t kBadUtf8[] = {0xc3};
  EXPECT_EQ(-1, ASN1_mbstring_copy(nullptr, kBadUtf8, 1, MBSTRING_UTF8, 0));
  EXPECT_EQ(Asn1Error(ASN1_R_INVALID_UTF8STRING), TakeFirstError());
  // The data is the same broken UTF-8 as before, but the unknown format number is what gets
  // reported.
  EXPECT_EQ(-1, ASN1_mbstring_copy(nullptr, kBadUtf8, 1, 0x1003, 0));
  EXPECT_EQ(Asn1Error(ASN1_R_UNKNOWN_FORMAT), TakeFirstError());
  // Only -1 stands for a zero-terminated input, and other negative lengths are an error.
  EXPECT_EQ(-1, ASN1_mbstring_copy(nullptr, kBadUtf8, -2, MBSTRING_UTF8, 0));
  EXPECT_EQ(Asn1Error(ASN1_R_ILLEGAL_FORMAT), TakeFirstError());

  // BMPString 00 E9 in UTF-8; an OCTET STRING has no text form.
  ASN1_STRING *bmp = ASN1_STRING_type_new(V_ASN1_BMPSTRING);
  // The length is given explicitly because the first byte is zero and would otherwise end the
  // string.
  ASN1_STRING_set(bmp, "\x00\xe9", 2);
  uint8_t *utf8 = nullptr;
  EXPECT_EQ(2, ASN1_STRING_to_UTF8(&utf8, bmp));
  EXPECT_EQ("c3a9", Hex(utf8, 2));
  OPENSSL_free(utf8);
  bmp->type = V_ASN1_OCTET_STRING;
  EXPECT_EQ(-1, ASN1_STRING_to_UTF8(&utf8, bmp));
  EXPECT_EQ(Asn1Error(ASN1_R_UNKNOWN_TAG), TakeFirstError());
  ASN1_STRING_free(bmp);
}

// Random text converted to each output type matches python3's codecs, and converts back.
TEST(Asn1MultiString, RandomTextMatchesPythonCodecs) {
  std::mt19937 rng(1234);
  auto dir = kryptal_test::TempDir("mbstring");
  // Each row pairs an output type with the python codec that should give the same bytes, and with
  // the highest code point that type can hold. T61String is treated as Latin-1, hence the limit
  // 0xff.
  struct Target {
    unsigned long mask;
    int type;
    const char *codec;
    uint32_t max_char;
  } targets[] = {
      {B_ASN1_UTF8STRING, V_ASN1_UTF8STRING, "utf-8", 0x10ffff},
      {B_ASN1_BMPSTRING, V_ASN1_BMPSTRING, "utf-16-be", 0xffff},
      {B_ASN1_UNIVERSALSTRING, V_ASN1_UNIVERSALSTRING, "utf-32-be", 0x10ffff},
      {B_ASN1_T61STRING, V_ASN1_T61STRING, "latin-1", 0xff},
  };
  std::string script = "import sys\n";
  std::vector<std::vector<uint8_t>> outputs;
  int n = 0;
  for (const Target &t : targets) {
    for (int i = 0; i < 8; i++, n++) {
      // Random code points below the target's limit, no surrogates, none zero.
      std::u32string text;
      size_t len = rng() % 20;
      for (size_t k = 0; k < len; k++) {
        uint32_t c;
        do {
          // The result runs from 1 to max_char inclusive, for T61String 1 to 0xff. Surrogates are
          // drawn again because they are not characters and have no valid UTF-8 form.
          c = 1 + rng() % t.max_char;
        } while (c >= 0xd800 && c <= 0xdfff);
        text.push_back(c);
      }
      std::vector<uint8_t> utf8;
      CBB cbb;
      CBB_init(&cbb, 0);
      for (char32_t c : text) {
        ASSERT_TRUE(cbb_add_utf8(&cbb, c));
      }
      // The bytes are copied out before the cleanup releases the builder's buffer.
      utf8.assign(CBB_data(&cbb), CBB_data(&cbb) + CBB_len(&cbb));
      CBB_cleanup(&cbb);
      ASN1_STRING *out = nullptr;
      ASSERT_EQ(t.type, ASN1_mbstring_copy(&out, utf8.data(), static_cast<ossl_ssize_t>(utf8.size()),
                                           MBSTRING_UTF8, t.mask));
      outputs.emplace_back(out->data, out->data + out->length);
      uint8_t *back = nullptr;
      int back_len = ASN1_STRING_to_UTF8(&back, out);
      ASSERT_GE(back_len, 0);
      EXPECT_EQ(Hex(utf8), Hex(back, static_cast<size_t>(back_len)));
      OPENSSL_free(back);
      ASN1_STRING_free(out);
      // The text travels as hex digits, so the script stays plain ASCII and no character needs
      // quoting. Each case adds one print, and a single python process then handles all of them.
      script += "print(bytes.fromhex('" + Hex(utf8) + "').decode('utf-8').encode('" + t.codec +
                "').hex())\n";
    }
  }
  auto script_path = dir / "codecs.py";
  kryptal_test::WriteFile(script_path, std::vector<uint8_t>(script.begin(), script.end()));
  int status;
  std::string result = kryptal_test::RunCommand("python3 " + script_path.string(), &status);
  ASSERT_EQ(0, status);
  std::vector<std::string> lines;
  size_t start = 0;
  // An empty random text prints an empty line. The loop keeps such lines, so line i still belongs
  // to output i.
  for (size_t pos; (pos = result.find('\n', start)) != std::string::npos; start = pos + 1) {
    lines.push_back(result.substr(start, pos - start));
  }
  // The counts have to agree before the loop below uses one index for both lists.
  ASSERT_EQ(outputs.size(), lines.size());
  for (size_t i = 0; i < outputs.size(); i++) {
    EXPECT_EQ(lines[i], Hex(outputs[i])) << i;
  }
}

TEST(Asn1StringTable, NameAttributes) {
  ASN1_STRING *s = ASN1_STRING_set_by_NID(nullptr, reinterpret_cast<const uint8_t *>("US"), -1,
                                          MBSTRING_UTF8, NID_countryName);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(V_ASN1_PRINTABLESTRING, s->type);
  ASN1_STRING_free(s);

  EXPECT_EQ(nullptr, ASN1_STRING_set_by_NID(nullptr, reinterpret_cast<const uint8_t *>("USA"),
                                            -1, MBSTRING_UTF8, NID_countryName));
  const char *data;
  int flags;
  // The full reader is used here because the detail text is wanted as well as the code. The text
  // belongs to the error queue, so it is compared before the queue is cleared.
  uint32_t err = ERR_get_error_line_data(nullptr, nullptr, &data, &flags);
  EXPECT_EQ(Asn1Error(ASN1_R_STRING_TOO_LONG), err);
  // The data can be read as a C string only when this flag is set, so the test stops here if it is
  // not.
  ASSERT_TRUE(flags & ERR_FLAG_STRING);
  EXPECT_STREQ("maxsize=2", data);
  ERR_clear_error();
  EXPECT_EQ(nullptr, ASN1_STRING_set_by_NID(nullptr, reinterpret_cast<const uint8_t *>(""), -1,
                                            MBSTRING_UTF8, NID_countryName));
  EXPECT_EQ(Asn1Error(ASN1_R_STRING_TOO_SHORT), TakeFirstError());

  // Common names are UTF8String even when plain ASCII, and at most 64 characters.
  s = ASN1_STRING_set_by_NID(nullptr, reinterpret_cast<const uint8_t *>("example.com"), -1,
                             MBSTRING_ASC, NID_commonName);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(V_ASN1_UTF8STRING, s->type);
  ASN1_STRING_free(s);
  // 65 characters is one more than the limit for common names.
  std::string long_cn(65, 'a');
  EXPECT_EQ(nullptr, ASN1_STRING_set_by_NID(nullptr, reinterpret_cast<const uint8_t *>(long_cn.c_str()),
                                            -1, MBSTRING_UTF8, NID_commonName));
  EXPECT_EQ(Asn1Error(ASN1_R_STRING_TOO_LONG), TakeFirstError());

  // The common name already has a built-in entry, and that entry cannot be replaced.
  EXPECT_FALSE(ASN1_STRING_TABLE_add(NID_commonName, 1, 2, B_ASN1_UTF8STRING, 0));
  EXPECT_EQ(0x0C000042u, TakeFirstError());
  // The added entry stays registered, which is why the identical call after it is refused.
  // STABLE_NO_MASK keeps the default mask from being applied: that mask allows UTF8String alone
  // and would leave nothing of the IA5String bit.
  ASSERT_TRUE(ASN1_STRING_TABLE_add(NID_title, 1, 3, B_ASN1_IA5STRING, STABLE_NO_MASK));
  EXPECT_FALSE(ASN1_STRING_TABLE_add(NID_title, 1, 3, B_ASN1_IA5STRING, STABLE_NO_MASK));
  ERR_clear_error();
  s = ASN1_STRING_set_by_NID(nullptr, reinterpret_cast<const uint8_t *>("Dr"), -1,
                             MBSTRING_UTF8, NID_title);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(V_ASN1_IA5STRING, s->type);
  ASN1_STRING_free(s);

  // The built-in table is sorted for its binary search.
  const ASN1_STRING_TABLE *tbl;
  size_t n;
  ASSERT_TRUE(asn1_get_string_table_for_testing(&tbl, &n));
  ASSERT_EQ(19u, n);
  // The strict comparison rules out duplicate identifiers as well as a wrong order.
  for (size_t i = 1; i < n; i++) {
    EXPECT_LT(tbl[i - 1].nid, tbl[i].nid);
  }
  // 0x2000 is the UTF8String bit, which explains why the ASCII common name above came out as
  // UTF8String.
  EXPECT_EQ(0x2000ul, ASN1_STRING_get_default_mask());
}

TEST(Asn1MultiString, LegacyUtf8Coder) {
  uint32_t v;
  // This coder accepts the old forms of up to six bytes. The lead byte fd carries one bit and the
  // five others six bits each, 31 bits in all, and with all of them set the value is 0x7fffffff.
  static const uint8_t kSix[] = {0xfd, 0xbf, 0xbf, 0xbf, 0xbf, 0xbf};
  EXPECT_EQ(6, UTF8_getc(kSix, 6, &v));
  EXPECT_EQ(0x7fffffffu, v);
  // The negative results tell the failures apart: -1 for input that ends too soon, -2 for a bad
  // lead byte, -3 for a bad continuation byte and -4 for a value written longer than necessary, as
  // c0 80 does for zero.
  EXPECT_EQ(-1, UTF8_getc(kSix, 5, &v));
  static const uint8_t kBadLead[] = {0xff};
  EXPECT_EQ(-2, UTF8_getc(kBadLead, 1, &v));
  static const uint8_t kBadCont[] = {0xc3, 0x41};
  EXPECT_EQ(-3, UTF8_getc(kBadCont, 2, &v));
  static const uint8_t kOverlong[] = {0xc0, 0x80};
  EXPECT_EQ(-4, UTF8_getc(kOverlong, 2, &v));
  EXPECT_EQ(0, UTF8_getc(kOverlong, 0, &v));
  uint8_t buf[6];
  // After the plain letter, these are the largest values that fit in two, three, four, five and
  // six bytes.
  for (uint32_t value : {0x41u, 0x7ffu, 0xffffu, 0x1fffffu, 0x3ffffffu, 0x7fffffffu}) {
    // With a null buffer the function only reports the size needed. The call with one byte too few
    // must fail without disturbing buf, as the encoding written before it is decoded next.
    int n = UTF8_putc(nullptr, 0, value);
    EXPECT_EQ(n, UTF8_putc(buf, 6, value));
    EXPECT_EQ(-1, UTF8_putc(buf, n - 1, value));
    EXPECT_EQ(n, UTF8_getc(buf, n, &v));
    EXPECT_EQ(value, v);
  }
}

}  // namespace
