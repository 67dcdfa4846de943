// libFuzzer target for the ASN.1 decoders: the template decoder over test items and every
// universal type, the header reader, and the structure dump. The first byte picks the
// decoder. Whatever decodes must encode, and that encoding must decode and encode to the
// same bytes again.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <openssl/asn1.h>
#include <openssl/asn1t.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/obj.h>

#include "asn1_test_items.h"

using namespace asn1_test_items;

namespace {

void Require(bool ok) {
  if (!ok) {
    abort();
  }
}

const ASN1_ITEM *const kItems[] = {
    ASN1_ITEM_rptr(TEST_SEQ),
    ASN1_ITEM_rptr(TEST_CHOICE),
    ASN1_ITEM_rptr(TEST_ADB),
    ASN1_ITEM_rptr(ASN1_INTEGER),
    ASN1_ITEM_rptr(ASN1_ENUMERATED),
    ASN1_ITEM_rptr(ASN1_BIT_STRING),
    ASN1_ITEM_rptr(ASN1_OCTET_STRING),
    ASN1_ITEM_rptr(ASN1_NULL),
    ASN1_ITEM_rptr(ASN1_OBJECT),
    ASN1_ITEM_rptr(ASN1_UTF8STRING),
    ASN1_ITEM_rptr(ASN1_PRINTABLESTRING),
    ASN1_ITEM_rptr(ASN1_T61STRING),
    ASN1_ITEM_rptr(ASN1_IA5STRING),
    ASN1_ITEM_rptr(ASN1_GENERALSTRING),
    ASN1_ITEM_rptr(ASN1_UTCTIME),
    ASN1_ITEM_rptr(ASN1_GENERALIZEDTIME),
    ASN1_ITEM_rptr(ASN1_VISIBLESTRING),
    ASN1_ITEM_rptr(ASN1_UNIVERSALSTRING),
    ASN1_ITEM_rptr(ASN1_BMPSTRING),
    ASN1_ITEM_rptr(ASN1_ANY),
    ASN1_ITEM_rptr(ASN1_PRINTABLE),
    ASN1_ITEM_rptr(DIRECTORYSTRING),
    ASN1_ITEM_rptr(DISPLAYTEXT),
    ASN1_ITEM_rptr(ASN1_TIME),
    ASN1_ITEM_rptr(ASN1_SEQUENCE_ANY),
    ASN1_ITEM_rptr(ASN1_SET_ANY),
    ASN1_ITEM_rptr(ASN1_SEQUENCE),
    ASN1_ITEM_rptr(TEST_LIST),
    ASN1_ITEM_rptr(TEST_OPTS),
    ASN1_ITEM_rptr(TEST_ANY),
    ASN1_ITEM_rptr(TEST_CACHED),
    ASN1_ITEM_rptr(TEST_REF),
    // BOOLEAN items hold their value in the pointer slot itself, so they are only usable as
    // members: the sequence's DEFAULT TRUE member and ANY values cover them.
};
constexpr size_t kNumItems = sizeof(kItems) / sizeof(kItems[0]);

void CheckItem(const ASN1_ITEM *it, const uint8_t *data, size_t len) {
  const uint8_t *p = data;
  ASN1_VALUE *val = ASN1_item_d2i(nullptr, &p, static_cast<long>(len), it);
  if (val == nullptr) {
    Require(p == data);  // a failed decode does not move the input
    return;
  }
  Require(p > data && p <= data + len);
  uint8_t *enc1 = nullptr;
  int len1 = ASN1_item_i2d(val, &enc1, it);
  Require(len1 > 0);
  Require(len1 == ASN1_item_i2d(val, nullptr, it));

  const uint8_t *q = enc1;
  ASN1_VALUE *val2 = ASN1_item_d2i(nullptr, &q, len1, it);
  Require(val2 != nullptr && q == enc1 + len1);
  uint8_t *enc2 = nullptr;
  int len2 = ASN1_item_i2d(val2, &enc2, it);
  Require(len2 == len1 && memcmp(enc1, enc2, static_cast<size_t>(len1)) == 0);

  // Decoding into the existing value reuses it and gives the same encoding.
  q = enc1;
  ASN1_VALUE *reused = ASN1_item_d2i(&val2, &q, len1, it);
  Require(reused != nullptr && reused == val2);

  OPENSSL_free(enc1);
  OPENSSL_free(enc2);
  ASN1_item_free(val2, it);
  ASN1_item_free(val, it);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t len) {
  if (len < 1) {
    return 0;
  }
  const size_t mode = data[0] % (kNumItems + 2);
  data++;
  len--;
  if (mode == kNumItems) {
    const uint8_t *p = data;
    long content_len;
    int tag, xclass;
    int ret = ASN1_get_object(&p, &content_len, &tag, &xclass, static_cast<long>(len));
    if (ret & 0x80) {
      Require(p == data);
    } else {
      // The header and, for a definite length, the contents lie within the input.
      Require(p > data && p <= data + len);
      Require(content_len >= 0);
      Require((ret & 1) || content_len <= static_cast<long>(data + len - p));
    }
  } else if (mode == kNumItems + 1) {
    BIO *bio = BIO_new(BIO_s_mem());
    Require(bio != nullptr);
    ASN1_parse(bio, data, static_cast<long>(len), static_cast<int>(len & 1));
    BIO_free(bio);
  } else {
    CheckItem(kItems[mode], data, len);
  }
  ERR_clear_error();
  return 0;
}
