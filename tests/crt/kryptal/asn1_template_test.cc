// The ASN.1 template codec through test items: encodings against openssl's -genconf, and
// hand-made DER and BER for decoding rules, nesting bounds and the encoding cache.

#include <openssl/asn1.h>
#include <openssl/asn1t.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/obj.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "asn1/internal.h"
#include "asn1_test_items.h"
#include "asn1_test_util.h"
#include "test_util.h"

using kryptal_test::FromHex;
using kryptal_test::Hex;
using kryptal_test::TakeFirstError;

using namespace asn1_test_items;

namespace {

constexpr uint32_t Asn1Error(int reason) { return 0x0C000000u | static_cast<uint32_t>(reason); }

template <typename T>
T *Decode(const std::vector<uint8_t> &der, const ASN1_ITEM *it, T **reuse = nullptr) {
  const uint8_t *p = der.data();
  T *ret = reinterpret_cast<T *>(
      ASN1_item_d2i(reinterpret_cast<ASN1_VALUE **>(reuse), &p, static_cast<long>(der.size()), it));
  if (ret != nullptr) {
    EXPECT_EQ(der.data() + der.size(), p);
  } else {
    EXPECT_EQ(der.data(), p);  // a failed decode does not move the input
  }
  return ret;
}

template <typename T>
std::string Encode(const T *val, const ASN1_ITEM *it) {
  uint8_t *der = nullptr;
  int len = ASN1_item_i2d(reinterpret_cast<const ASN1_VALUE *>(val), &der, it);
  if (len < 0) {
    return "FAIL";
  }
  std::string hex = Hex(der, static_cast<size_t>(len));
  OPENSSL_free(der);
  // Measuring gives the same length.
  EXPECT_EQ(len, ASN1_item_i2d(reinterpret_cast<const ASN1_VALUE *>(val), nullptr, it));
  return hex;
}

ASN1_INTEGER *Int(long v) {
  ASN1_INTEGER *ai = ASN1_INTEGER_new();
  ASN1_INTEGER_set(ai, v);
  return ai;
}

TEST(Asn1Template, SequenceMatchesOpensslGenconf) {
  const std::string full_conf =
      "asn1=SEQUENCE:seq\n[seq]\nversion=EXPLICIT:0,INTEGER:2\noid=OID:2.5.4.3\n"
      "imp=IMPLICIT:1,FORMAT:HEX,OCTETSTRING:0102\ntext=UTF8:hi\nnumbers=SET:nums\n"
      "flag=BOOLEAN:FALSE\n[nums]\na=INTEGER:5\nb=INTEGER:1\nc=INTEGER:3\n";
  const std::string short_conf =
      "asn1=SEQUENCE:seq\n[seq]\noid=OID:2.5.4.3\nimp=IMPLICIT:1,OCTETSTRING:x\n"
      "numbers=SET:nums\n[nums]\n";
  for (bool full : {true, false}) {
    SCOPED_TRACE(full ? "all members" : "required members only");
    std::vector<uint8_t> expected = kryptal_test::OpensslGenconf(full ? full_conf : short_conf);
    ASSERT_FALSE(expected.empty());

    TEST_SEQ *seq = reinterpret_cast<TEST_SEQ *>(ASN1_item_new(ASN1_ITEM_rptr(TEST_SEQ)));
    ASSERT_NE(seq, nullptr);
    // A new value: optional members absent, lists empty, the BOOLEAN at its default.
    EXPECT_EQ(nullptr, seq->version);
    EXPECT_EQ(nullptr, seq->text);
    ASSERT_NE(nullptr, seq->numbers);
    EXPECT_EQ(0u, sk_ASN1_INTEGER_num(seq->numbers));
    EXPECT_EQ(0xff, seq->flag);
    seq->oid = OBJ_nid2obj(NID_commonName);
    ASN1_STRING_set(seq->imp, "x", 1);
    if (full) {
      seq->version = Int(2);
      ASN1_STRING_set(seq->imp, "\x01\x02", 2);
      seq->text = ASN1_UTF8STRING_new();
      ASN1_STRING_set(seq->text, "hi", 2);
      for (long v : {5, 1, 3}) {
        sk_ASN1_INTEGER_push(seq->numbers, Int(v));
      }
      seq->flag = 0;
    }
    EXPECT_EQ(Hex(expected), Encode(seq, ASN1_ITEM_rptr(TEST_SEQ)));
    ASN1_item_free(reinterpret_cast<ASN1_VALUE *>(seq), ASN1_ITEM_rptr(TEST_SEQ));

    TEST_SEQ *decoded = Decode<TEST_SEQ>(expected, ASN1_ITEM_rptr(TEST_SEQ));
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(NID_commonName, OBJ_obj2nid(decoded->oid));
    EXPECT_EQ(full, decoded->version != nullptr);
    EXPECT_EQ(full, decoded->text != nullptr);
    EXPECT_EQ(full ? 0 : 0xff, decoded->flag);
    EXPECT_EQ(full ? 3u : 0u, sk_ASN1_INTEGER_num(decoded->numbers));
    EXPECT_EQ(Hex(expected), Encode(decoded, ASN1_ITEM_rptr(TEST_SEQ)));
    ASN1_item_free(reinterpret_cast<ASN1_VALUE *>(decoded), ASN1_ITEM_rptr(TEST_SEQ));
  }
}

TEST(Asn1Template, SetOfIsSortedAndSequenceOfKeepsOrder) {
  TEST_LIST *list = reinterpret_cast<TEST_LIST *>(ASN1_item_new(ASN1_ITEM_rptr(TEST_LIST)));
  for (long v : {5, 1, 3}) {
    sk_ASN1_INTEGER_push(list->numbers, Int(v));
  }
  EXPECT_EQ("300b3009020105020101020103", Encode(list, ASN1_ITEM_rptr(TEST_LIST)));
  // The same elements as a SET OF ANY are written in DER order, like openssl's SET.
  STACK_OF(ASN1_TYPE) *set = sk_ASN1_TYPE_new_null();
  for (long v : {5, 1, 3}) {
    ASN1_TYPE *t = ASN1_TYPE_new();
    ASN1_TYPE_set(t, V_ASN1_INTEGER, Int(v));
    sk_ASN1_TYPE_push(set, t);
  }
  uint8_t *der = nullptr;
  int len = i2d_ASN1_SET_ANY(set, &der);
  ASSERT_GT(len, 0);
  EXPECT_EQ("3109020101020103020105", Hex(der, static_cast<size_t>(len)));
  EXPECT_EQ("3109020101020103020105",
            Hex(kryptal_test::OpensslGenconf("asn1=SET:s\n[s]\na=INTEGER:5\nb=INTEGER:1\nc=INTEGER:3\n")));
  // Decoding keeps the input order; DER order is not checked.
  std::vector<uint8_t> unsorted = FromHex("3109020105020101020103");
  const uint8_t *p = unsorted.data();
  STACK_OF(ASN1_TYPE) *decoded = d2i_ASN1_SET_ANY(nullptr, &p, static_cast<long>(unsorted.size()));
  ASSERT_NE(decoded, nullptr);
  ASSERT_EQ(3u, sk_ASN1_TYPE_num(decoded));
  EXPECT_EQ(5, ASN1_INTEGER_get(sk_ASN1_TYPE_value(decoded, 0)->value.integer));
  EXPECT_EQ(1, ASN1_INTEGER_get(sk_ASN1_TYPE_value(decoded, 1)->value.integer));
  sk_ASN1_TYPE_pop_free(decoded, ASN1_TYPE_free);
  sk_ASN1_TYPE_pop_free(set, ASN1_TYPE_free);
  OPENSSL_free(der);
  ASN1_item_free(reinterpret_cast<ASN1_VALUE *>(list), ASN1_ITEM_rptr(TEST_LIST));
}

TEST(Asn1Template, BooleansChoicesAndAny) {
  // BOOLEAN DEFAULT TRUE: true is omitted, false written.
  TEST_SEQ *seq = reinterpret_cast<TEST_SEQ *>(ASN1_item_new(ASN1_ITEM_rptr(TEST_SEQ)));
  seq->oid = OBJ_nid2obj(NID_commonName);
  EXPECT_EQ("3009060355040381003100", Encode(seq, ASN1_ITEM_rptr(TEST_SEQ)));
  seq->flag = 0;
  EXPECT_EQ("300c060355040381003100010100", Encode(seq, ASN1_ITEM_rptr(TEST_SEQ)));
  ASN1_item_free(reinterpret_cast<ASN1_VALUE *>(seq), ASN1_ITEM_rptr(TEST_SEQ));

  // A BOOLEAN without default: 01 reads as true and is written as FF; -1 is missing.
  TEST_ANY *any = Decode<TEST_ANY>(FromHex("3003010101"), ASN1_ITEM_rptr(TEST_ANY));
  ASSERT_NE(any, nullptr);
  EXPECT_NE(0, any->flag);
  EXPECT_EQ("30030101ff", Encode(any, ASN1_ITEM_rptr(TEST_ANY)));
  any->flag = -1;
  EXPECT_EQ("FAIL", Encode(any, ASN1_ITEM_rptr(TEST_ANY)));
  EXPECT_EQ(Asn1Error(ASN1_R_MISSING_VALUE), TakeFirstError());
  ASN1_item_free(reinterpret_cast<ASN1_VALUE *>(any), ASN1_ITEM_rptr(TEST_ANY));

  // An ANY holding a [3] element keeps it whole as type -3 and writes it back unchanged.
  std::vector<uint8_t> tagged = FromHex("30080101ffa303020105");
  any = Decode<TEST_ANY>(tagged, ASN1_ITEM_rptr(TEST_ANY));
  ASSERT_NE(any, nullptr);
  ASSERT_NE(any->any, nullptr);
  EXPECT_EQ(V_ASN1_OTHER, any->any->type);
  EXPECT_EQ("a303020105", Hex(any->any->value.asn1_string->data,
                              static_cast<size_t>(any->any->value.asn1_string->length)));
  EXPECT_EQ(Hex(tagged), Encode(any, ASN1_ITEM_rptr(TEST_ANY)));
  ASN1_item_free(reinterpret_cast<ASN1_VALUE *>(any), ASN1_ITEM_rptr(TEST_ANY));
  // An OPTIONAL ANY before the last member cannot be decoded.
  EXPECT_EQ(nullptr, Decode<TEST_ANY_FIRST>(FromHex("3006020101020102"),
                                            ASN1_ITEM_rptr(TEST_ANY_FIRST)));
  EXPECT_EQ(Asn1Error(ASN1_R_ILLEGAL_OPTIONAL_ANY), TakeFirstError());

  // CHOICE: the selector names the member; -1 cannot be encoded.
  TEST_CHOICE *ch = Decode<TEST_CHOICE>(FromHex("800141"), ASN1_ITEM_rptr(TEST_CHOICE));
  ASSERT_NE(ch, nullptr);
  EXPECT_EQ(1, ch->type);
  EXPECT_EQ("800141", Encode(ch, ASN1_ITEM_rptr(TEST_CHOICE)));
  ASN1_item_free(reinterpret_cast<ASN1_VALUE *>(ch), ASN1_ITEM_rptr(TEST_CHOICE));
  ch = reinterpret_cast<TEST_CHOICE *>(ASN1_item_new(ASN1_ITEM_rptr(TEST_CHOICE)));
  EXPECT_EQ(-1, ch->type);
  EXPECT_EQ("FAIL", Encode(ch, ASN1_ITEM_rptr(TEST_CHOICE)));
  EXPECT_EQ(0x0C0000A3u, TakeFirstError());
  ASN1_item_free(reinterpret_cast<ASN1_VALUE *>(ch), ASN1_ITEM_rptr(TEST_CHOICE));
  EXPECT_EQ(nullptr, Decode<TEST_CHOICE>(FromHex("0401ff"), ASN1_ITEM_rptr(TEST_CHOICE)));
  EXPECT_EQ(Asn1Error(ASN1_R_NO_MATCHING_CHOICE_TYPE), TakeFirstError());
}

// A chain of |depth| SEQUENCE items around an INTEGER, built at run time.
class NestedItems {
 public:
  explicit NestedItems(int depth) : items_(depth), templates_(depth) {
    for (int i = depth - 1; i >= 0; i--) {
      templates_[i] = {0, 0, 0, "child",
                       i == depth - 1 ? static_cast<const void *>(ASN1_ITEM_rptr(ASN1_INTEGER))
                                      : static_cast<const void *>(&items_[i + 1])};
      items_[i] = {ASN1_ITYPE_SEQUENCE, V_ASN1_SEQUENCE, &templates_[i], 1, nullptr,
                   sizeof(void *), "NESTED"};
    }
  }
  const ASN1_ITEM *top() const { return &items_[0]; }

 private:
  std::vector<ASN1_ITEM> items_;
  std::vector<ASN1_TEMPLATE> templates_;
};

std::vector<uint8_t> NestedDer(int depth) {
  std::vector<uint8_t> der = {0x02, 0x01, 0x05};
  for (int i = 0; i < depth; i++) {
    std::vector<uint8_t> outer = {0x30, static_cast<uint8_t>(der.size())};
    outer.insert(outer.end(), der.begin(), der.end());
    der = outer;
  }
  return der;
}

TEST(Asn1Template, NestingIsBounded) {
  // 29 SEQUENCE items and the INTEGER make 30 items: the deepest chain that decodes.
  NestedItems ok(29), deep(30);
  std::vector<uint8_t> der = NestedDer(29);
  ASN1_VALUE *val = Decode<ASN1_VALUE>(der, ok.top());
  ASSERT_NE(val, nullptr);
  EXPECT_EQ(Hex(der), Encode(val, ok.top()));
  ASN1_item_free(val, ok.top());
  EXPECT_EQ(nullptr, Decode<ASN1_VALUE>(NestedDer(30), deep.top()));
  // Every level adds its own NESTED_ASN1_ERROR, so the 16-entry queue has already dropped
  // the innermost reason: the newest entries are the levels' reports.
  EXPECT_EQ(Asn1Error(ASN1_R_NESTED_ASN1_ERROR), ERR_peek_last_error());
  ERR_clear_error();
}

TEST(Asn1Template, DecodingRules) {
  struct Case {
    const char *der;
    const ASN1_ITEM *it;
    int reason;  // 0: decodes
  } cases[] = {
      // Trailing byte, end-of-contents in a definite SEQUENCE, missing end-of-contents.
      {"3004020105ff", ASN1_ITEM_rptr(TEST_REF), ASN1_R_SEQUENCE_LENGTH_MISMATCH},
      {"30020000", ASN1_ITEM_rptr(TEST_REF), ASN1_R_UNEXPECTED_EOC},
      {"3080020105", ASN1_ITEM_rptr(TEST_REF), ASN1_R_MISSING_EOC},
      {"30800201050000", ASN1_ITEM_rptr(TEST_REF), 0},
      {"3000", ASN1_ITEM_rptr(TEST_REF), ASN1_R_FIELD_MISSING},
      {"3103020105", ASN1_ITEM_rptr(TEST_REF), ASN1_R_WRONG_TAG},
      {"1003020105", ASN1_ITEM_rptr(TEST_REF), ASN1_R_SEQUENCE_NOT_CONSTRUCTED},
      // Constructed INTEGER; NULL and BOOLEAN lengths; BMPString and time contents.
      {"2203020105", ASN1_ITEM_rptr(ASN1_INTEGER), ASN1_R_TYPE_NOT_PRIMITIVE},
      {"050100", ASN1_ITEM_rptr(ASN1_NULL), ASN1_R_NULL_IS_WRONG_LENGTH},
      {"3004010200ff", ASN1_ITEM_rptr(TEST_ANY), ASN1_R_BOOLEAN_IS_WRONG_LENGTH},
      {"1e03004100", ASN1_ITEM_rptr(ASN1_BMPSTRING), ASN1_R_BMPSTRING_IS_WRONG_LENGTH},
      {"1c03000041", ASN1_ITEM_rptr(ASN1_UNIVERSALSTRING),
       ASN1_R_UNIVERSALSTRING_IS_WRONG_LENGTH},
      {"170d343931323331323335392b30313030", ASN1_ITEM_rptr(ASN1_UTCTIME), ASN1_R_INVALID_TIME_FORMAT},
      {"0400", ASN1_ITEM_rptr(ASN1_TIME), ASN1_R_MSTRING_WRONG_TAG},
      {"a000", ASN1_ITEM_rptr(ASN1_TIME), ASN1_R_MSTRING_NOT_UNIVERSAL},
      // Optional members in order, out of order, and absent.
      {"3003020107", ASN1_ITEM_rptr(TEST_OPTS), 0},
      {"3009800101810102020103", ASN1_ITEM_rptr(TEST_OPTS), 0},
      {"3009810102800101020103", ASN1_ITEM_rptr(TEST_OPTS), ASN1_R_WRONG_TAG},
      // A string split into pieces, nested five levels deep and six.
      {"24800401410401420401430000", ASN1_ITEM_rptr(ASN1_OCTET_STRING), 0},
      {"248024802480248024802480040141000000000000000000000000",
       ASN1_ITEM_rptr(ASN1_OCTET_STRING), 0},
      {"2480248024802480248024802480040141000000000000000000000000000000",
       ASN1_ITEM_rptr(ASN1_OCTET_STRING), ASN1_R_NESTED_ASN1_STRING},
      {"240604014100000401", ASN1_ITEM_rptr(ASN1_OCTET_STRING), ASN1_R_UNEXPECTED_EOC},
      // An explicit tag must enclose its value exactly.
      {"3008a0050201020000060355", ASN1_ITEM_rptr(TEST_SEQ), ASN1_R_EXPLICIT_LENGTH_MISMATCH},
      {"300580030201020000", ASN1_ITEM_rptr(TEST_SEQ), ASN1_R_EXPLICIT_TAG_NOT_CONSTRUCTED},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.der);
    std::vector<uint8_t> der = FromHex(c.der);
    ASN1_VALUE *val = Decode<ASN1_VALUE>(der, c.it);
    if (c.reason == 0) {
      EXPECT_NE(val, nullptr);
      EXPECT_EQ(0u, ERR_peek_error());
    } else {
      EXPECT_EQ(val, nullptr);
      EXPECT_EQ(Asn1Error(c.reason), TakeFirstError());
    }
    ASN1_item_free(val, c.it);
  }

  // The pieces are joined; the optional members absent.
  std::vector<uint8_t> pieces = FromHex("24800401410401420401430000");
  ASN1_OCTET_STRING *os = Decode<ASN1_OCTET_STRING>(pieces, ASN1_ITEM_rptr(ASN1_OCTET_STRING));
  ASSERT_NE(os, nullptr);
  EXPECT_EQ("ABC", std::string(reinterpret_cast<char *>(os->data), static_cast<size_t>(os->length)));
  ASN1_OCTET_STRING_free(os);
  TEST_OPTS *opts = Decode<TEST_OPTS>(FromHex("3003020107"), ASN1_ITEM_rptr(TEST_OPTS));
  ASSERT_NE(opts, nullptr);
  EXPECT_EQ(nullptr, opts->a);
  EXPECT_EQ(nullptr, opts->b);
  EXPECT_EQ(7, ASN1_INTEGER_get(opts->c));
  ASN1_item_free(reinterpret_cast<ASN1_VALUE *>(opts), ASN1_ITEM_rptr(TEST_OPTS));
}

TEST(Asn1Template, AnyDefinedBy) {
  struct Case {
    const char *der;
    int kind;  // 0 INTEGER, 1 OCTET STRING, 2 ANY, -1 fails
  } cases[] = {
      {"30080603550403020105", 0},
      {"300a0603550406a003040141", 1},
      {"300806035504070101ff", 2},
      {"30080603550406020105", -1},  // countryName needs the [0] OCTET STRING
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.der);
    std::vector<uint8_t> der = FromHex(c.der);
    TEST_ADB *v = Decode<TEST_ADB>(der, ASN1_ITEM_rptr(TEST_ADB));
    if (c.kind < 0) {
      EXPECT_EQ(v, nullptr);
      ERR_clear_error();
      continue;
    }
    ASSERT_NE(v, nullptr);
    if (c.kind == 0) {
      EXPECT_EQ(5, ASN1_INTEGER_get(v->d.i));
    } else if (c.kind == 1) {
      EXPECT_EQ(V_ASN1_OCTET_STRING, v->d.o->type);
    } else {
      EXPECT_EQ(V_ASN1_BOOLEAN, v->d.other->type);
    }
    EXPECT_EQ(c.der, Encode(v, ASN1_ITEM_rptr(TEST_ADB)));
    ASN1_item_free(reinterpret_cast<ASN1_VALUE *>(v), ASN1_ITEM_rptr(TEST_ADB));
  }
}

// An ANY value may not be [UNIVERSAL 0]: held as a value, its empty form would be written
// back as an end-of-contents marker and end the enclosing list early.
TEST(Asn1Template, AnyRefusesEndOfContentsTag) {
  for (const char *hex : {"30800201052000000000", "3006020105200000", "2000"}) {
    SCOPED_TRACE(hex);
    std::vector<uint8_t> der = FromHex(hex);
    const uint8_t *p = der.data();
    ASN1_SEQUENCE_ANY *seq = nullptr;
    ASN1_TYPE *any = nullptr;
    if (der[0] == 0x30) {
      seq = d2i_ASN1_SEQUENCE_ANY(nullptr, &p, static_cast<long>(der.size()));
      EXPECT_EQ(nullptr, seq);
    } else {
      any = d2i_ASN1_TYPE(nullptr, &p, static_cast<long>(der.size()));
      EXPECT_EQ(nullptr, any);
    }
    EXPECT_EQ(Asn1Error(ASN1_R_BAD_OBJECT_HEADER), TakeFirstError());
  }
}

TEST(Asn1Template, ReuseAndFailure) {
  // A SEQUENCE decoded into an existing value reuses it; a failure frees it.
  TEST_OPTS *opts = Decode<TEST_OPTS>(FromHex("3009800101810102020103"), ASN1_ITEM_rptr(TEST_OPTS));
  ASSERT_NE(opts, nullptr);
  TEST_OPTS *same = Decode<TEST_OPTS>(FromHex("3003020109"), ASN1_ITEM_rptr(TEST_OPTS), &opts);
  EXPECT_EQ(opts, same);
  EXPECT_EQ(nullptr, opts->a);  // the earlier optional members are gone
  EXPECT_EQ(9, ASN1_INTEGER_get(opts->c));
  EXPECT_EQ(nullptr, Decode<TEST_OPTS>(FromHex("3003040109"), ASN1_ITEM_rptr(TEST_OPTS), &opts));
  EXPECT_EQ(nullptr, opts);
  ERR_clear_error();

  // A primitive decoded into an existing string that then fails keeps its value.
  ASN1_INTEGER *ai = Int(42);
  EXPECT_EQ(nullptr, Decode<ASN1_INTEGER>(FromHex("02020001"), ASN1_ITEM_rptr(ASN1_INTEGER), &ai));
  ASSERT_NE(ai, nullptr);
  EXPECT_EQ(42, ASN1_INTEGER_get(ai));
  ERR_clear_error();
  ASN1_INTEGER_free(ai);

  // Absent values: freeing does nothing, encoding reports the missing value.
  for (const ASN1_ITEM *it : {ASN1_ITEM_rptr(TEST_SEQ), ASN1_ITEM_rptr(TEST_CHOICE),
                              ASN1_ITEM_rptr(ASN1_INTEGER), ASN1_ITEM_rptr(ASN1_TIME),
                              ASN1_ITEM_rptr(ASN1_ANY), ASN1_ITEM_rptr(ASN1_SEQUENCE_ANY)}) {
    SCOPED_TRACE(it->type_name);
    ASN1_item_free(nullptr, it);
    EXPECT_EQ(-1, ASN1_item_i2d(nullptr, nullptr, it));
    EXPECT_EQ(Asn1Error(ASN1_R_MISSING_VALUE), TakeFirstError());
  }

  // A reference-counted SEQUENCE is only freed when its count reaches zero.
  TEST_REF *ref = reinterpret_cast<TEST_REF *>(ASN1_item_new(ASN1_ITEM_rptr(TEST_REF)));
  EXPECT_EQ(1u, ref->references);
  ref->references = 2;
  ASN1_item_free(reinterpret_cast<ASN1_VALUE *>(ref), ASN1_ITEM_rptr(TEST_REF));
  EXPECT_EQ(1u, ref->references);
  ASN1_item_free(reinterpret_cast<ASN1_VALUE *>(ref), ASN1_ITEM_rptr(TEST_REF));
}

TEST(Asn1Template, EncodingCache) {
  // BER is kept as received and written back byte for byte until the cache is cleared.
  std::vector<uint8_t> ber = FromHex("30800201050000");
  TEST_CACHED *c = Decode<TEST_CACHED>(ber, ASN1_ITEM_rptr(TEST_CACHED));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(Hex(ber), Encode(c, ASN1_ITEM_rptr(TEST_CACHED)));
  ASN1_INTEGER_set(c->n, 6);
  EXPECT_EQ(Hex(ber), Encode(c, ASN1_ITEM_rptr(TEST_CACHED)));
  asn1_encoding_clear(&c->enc);
  EXPECT_EQ("3003020106", Encode(c, ASN1_ITEM_rptr(TEST_CACHED)));
  // A copy made through the codec has its own cache.
  TEST_CACHED *dup = reinterpret_cast<TEST_CACHED *>(ASN1_item_dup(ASN1_ITEM_rptr(TEST_CACHED), c));
  ASSERT_NE(dup, nullptr);
  EXPECT_EQ("3003020106", Encode(dup, ASN1_ITEM_rptr(TEST_CACHED)));
  ASN1_item_free(reinterpret_cast<ASN1_VALUE *>(dup), ASN1_ITEM_rptr(TEST_CACHED));
  ASN1_item_free(reinterpret_cast<ASN1_VALUE *>(c), ASN1_ITEM_rptr(TEST_CACHED));

  // Packing into an OCTET STRING and back; the value must fill the string.
  ASN1_INTEGER *n = Int(300);
  ASN1_STRING *packed = ASN1_item_pack(n, ASN1_ITEM_rptr(ASN1_INTEGER), nullptr);
  ASSERT_NE(packed, nullptr);
  EXPECT_EQ("0202012c", Hex(packed->data, static_cast<size_t>(packed->length)));
  ASN1_INTEGER *back = reinterpret_cast<ASN1_INTEGER *>(ASN1_item_unpack(packed, ASN1_ITEM_rptr(ASN1_INTEGER)));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(300, ASN1_INTEGER_get(back));
  ASN1_STRING_set(packed, "\x02\x01\x05\x00", 4);
  EXPECT_EQ(nullptr, ASN1_item_unpack(packed, ASN1_ITEM_rptr(ASN1_INTEGER)));
  EXPECT_EQ(Asn1Error(ASN1_R_DECODE_ERROR), TakeFirstError());
  ASN1_INTEGER_free(back);
  ASN1_STRING_free(packed);
  ASN1_INTEGER_free(n);
}

TEST(Asn1Template, StreamsAndCopies) {
  // Writing to a stream and reading back one element at a time.
  TEST_OPTS *opts = Decode<TEST_OPTS>(FromHex("3009800101810102020103"), ASN1_ITEM_rptr(TEST_OPTS));
  ASSERT_NE(opts, nullptr);
  BIO *bio = BIO_new(BIO_s_mem());
  ASSERT_TRUE(ASN1_item_i2d_bio(ASN1_ITEM_rptr(TEST_OPTS), bio, opts));
  ASSERT_TRUE(ASN1_i2d_bio(reinterpret_cast<i2d_of_void *>(i2d_ASN1_INTEGER), bio, opts->c));
  TEST_OPTS *back =
      reinterpret_cast<TEST_OPTS *>(ASN1_item_d2i_bio(ASN1_ITEM_rptr(TEST_OPTS), bio, nullptr));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(2, ASN1_INTEGER_get(back->b));
  ASN1_INTEGER *c =
      reinterpret_cast<ASN1_INTEGER *>(ASN1_item_d2i_bio(ASN1_ITEM_rptr(ASN1_INTEGER), bio, nullptr));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(3, ASN1_INTEGER_get(c));
  EXPECT_EQ(nullptr, ASN1_item_d2i_bio(ASN1_ITEM_rptr(ASN1_INTEGER), bio, nullptr));
  ERR_clear_error();
  BIO_free(bio);

  // Copies through the codec, with the item or with a pair of functions.
  TEST_OPTS *dup = reinterpret_cast<TEST_OPTS *>(ASN1_item_dup(ASN1_ITEM_rptr(TEST_OPTS), opts));
  ASSERT_NE(dup, nullptr);
  EXPECT_NE(dup->a, opts->a);
  EXPECT_EQ(Encode(opts, ASN1_ITEM_rptr(TEST_OPTS)), Encode(dup, ASN1_ITEM_rptr(TEST_OPTS)));
  EXPECT_EQ(nullptr, ASN1_item_dup(ASN1_ITEM_rptr(TEST_OPTS), nullptr));
  ASN1_INTEGER *c2 = reinterpret_cast<ASN1_INTEGER *>(
      ASN1_dup(reinterpret_cast<i2d_of_void *>(i2d_ASN1_INTEGER),
               reinterpret_cast<d2i_of_void *>(d2i_ASN1_INTEGER), c));
  ASSERT_NE(c2, nullptr);
  EXPECT_EQ(0, ASN1_INTEGER_cmp(c, c2));
  EXPECT_EQ(nullptr, ASN1_dup(nullptr, nullptr, c));
  EXPECT_EQ(0x0C000043u, TakeFirstError());
  EXPECT_EQ(0, ASN1_i2d_bio(nullptr, nullptr, c));
  EXPECT_EQ(0x0C000043u, TakeFirstError());
  for (ASN1_INTEGER *x : {c, c2}) {
    ASN1_INTEGER_free(x);
  }
  for (TEST_OPTS *x : {opts, back, dup}) {
    ASN1_item_free(reinterpret_cast<ASN1_VALUE *>(x), ASN1_ITEM_rptr(TEST_OPTS));
  }
}

}  // namespace
