// libFuzzer target for the core's parsers of outside input: the DER and BER element
// readers, the BER-to-DER converter, the typed ASN.1 readers, object identifiers, times,
// code points, Base64, configuration text, serialised AEAD nonce states and digest
// AlgorithmIdentifiers. The first byte picks the parser; whatever parses must hold the
// invariants its writer relies on.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <openssl/aead.h>
#include <openssl/base64.h>
#include <openssl/bio.h>
#include <openssl/conf.h>
#include <openssl/digest.h>
#include <openssl/bytestring.h>
#include <openssl/err.h>
#include <openssl/mem.h>

#include "bytestring/internal.h"

namespace {

void Require(bool ok) {
  if (!ok) {
    abort();
  }
}

// Every element the DER reader accepts must also be accepted, unchanged, by the BER reader.
void ReadElements(CBS cbs) {
  while (CBS_len(&cbs) > 0) {
    CBS ber = cbs, der_elem, ber_elem;
    CBS_ASN1_TAG tag, ber_tag;
    size_t header, ber_header;
    int ber_found, indefinite;
    const int ber_ok = CBS_get_any_ber_asn1_element(&ber, &ber_elem, &ber_tag, &ber_header,
                                                    &ber_found, &indefinite);
    if (!CBS_get_any_asn1_element(&cbs, &der_elem, &tag, &header)) {
      return;
    }
    Require(ber_ok && !ber_found && !indefinite && tag == ber_tag && header == ber_header &&
            CBS_len(&der_elem) == CBS_len(&ber_elem));
    CBS contents = der_elem;
    Require(CBS_skip(&contents, header));
    if (tag & CBS_ASN1_CONSTRUCTED) {
      ReadElements(contents);
    }
  }
}

void BerToDer(CBS cbs) {
  CBS out;
  uint8_t *storage = nullptr;
  if (!CBS_asn1_ber_to_der(&cbs, &out, &storage)) {
    return;
  }
  // The output is DER framing: one more pass needs no conversion.
  CBS again = out, out2;
  uint8_t *storage2 = nullptr;
  if (storage != nullptr) {
    Require(CBS_asn1_ber_to_der(&again, &out2, &storage2));
    Require(storage2 == nullptr);
  }
  OPENSSL_free(storage);
}

// A typed value read back from |cbs| must be written as the very bytes it was read from.
template <typename T>
void RequireRewrites(CBS cbs, int (*read)(CBS *, T *), int (*write)(CBB *, T)) {
  CBS copy = cbs;
  T value;
  if (!read(&copy, &value)) {
    return;
  }
  CBB cbb;
  uint8_t *der;
  size_t der_len;
  Require(CBB_init(&cbb, 0) && write(&cbb, value) && CBB_finish(&cbb, &der, &der_len));
  Require(der_len == CBS_len(&cbs) - CBS_len(&copy) && memcmp(der, CBS_data(&cbs), der_len) == 0);
  OPENSSL_free(der);
}

void TypedReaders(CBS cbs) {
  RequireRewrites<uint64_t>(cbs, CBS_get_asn1_uint64, CBB_add_asn1_uint64);
  RequireRewrites<int64_t>(cbs, CBS_get_asn1_int64, CBB_add_asn1_int64);
  RequireRewrites<int>(cbs, CBS_get_asn1_bool, CBB_add_asn1_bool);
  CBS copy = cbs;
  CBS str;
  (void)CBS_get_optional_asn1_octet_string(&copy, &str, nullptr, CBS_ASN1_CONTEXT_SPECIFIC | 0);
  (void)CBS_is_valid_asn1_bitstring(&cbs);
  (void)CBS_asn1_bitstring_has_bit(&cbs, 9);
  copy = cbs;
  uint8_t *implicit = nullptr;
  if (CBS_get_asn1_implicit_string(&copy, &str, &implicit, CBS_ASN1_CONTEXT_SPECIFIC | 1,
                                   CBS_ASN1_OCTETSTRING)) {
    OPENSSL_free(implicit);
  }
}

// A valid object identifier reads as text that writes back to the same contents.
void Oid(CBS cbs) {
  char *text = CBS_asn1_oid_to_text(&cbs);
  if (text == nullptr) {
    return;
  }
  Require(CBS_is_valid_asn1_oid(&cbs));
  CBB cbb;
  uint8_t *der;
  size_t der_len;
  Require(CBB_init(&cbb, 0) && CBB_add_asn1_oid_from_text(&cbb, text, strlen(text)) &&
          CBB_finish(&cbb, &der, &der_len));
  Require(der_len == CBS_len(&cbs) && memcmp(der, CBS_data(&cbs), der_len) == 0);
  OPENSSL_free(der);
  OPENSSL_free(text);
}

void OidText(const uint8_t *data, size_t len) {
  CBB cbb;
  Require(CBB_init(&cbb, 0));
  if (CBB_add_asn1_oid_from_text(&cbb, reinterpret_cast<const char *>(data), len)) {
    CBS cbs;
    CBS_init(&cbs, CBB_data(&cbb), CBB_len(&cbb));
    char *text = CBS_asn1_oid_to_text(&cbs);
    Require(text != nullptr);
    OPENSSL_free(text);
  }
  CBB_cleanup(&cbb);
}

void Times(CBS cbs) {
  struct tm tm;
  for (int offsets = 0; offsets < 2; offsets++) {
    if (CBS_parse_utc_time(&cbs, &tm, offsets)) {
      Require(tm.tm_mon >= 0 && tm.tm_mon < 12 && tm.tm_mday >= 1 && tm.tm_mday <= 31);
    }
    if (CBS_parse_generalized_time(&cbs, &tm, offsets)) {
      Require(tm.tm_year + 1900 >= 0 && tm.tm_year + 1900 <= 9999);
    }
  }
}

void CodePoints(CBS cbs) {
  int (*const readers[])(CBS *, uint32_t *) = {cbs_get_utf8, cbs_get_latin1, cbs_get_ucs2_be,
                                              cbs_get_utf32_be};
  int (*const writers[])(CBB *, uint32_t) = {cbb_add_utf8, cbb_add_latin1, cbb_add_ucs2_be,
                                            cbb_add_utf32_be};
  for (size_t k = 0; k < 4; k++) {
    CBS copy = cbs;
    uint32_t cp;
    while (readers[k](&copy, &cp)) {
      Require(cbs_is_valid_code_point(cp));
      CBB cbb;
      Require(CBB_init(&cbb, 4) && writers[k](&cbb, cp));
      CBB_cleanup(&cbb);
    }
  }
}

void Base64(const uint8_t *data, size_t len) {
  std::vector<uint8_t> out(len + 3);
  size_t out_len;
  if (EVP_DecodeBase64(out.data(), &out_len, out.size(), data, len)) {
    size_t enc_len;
    Require(EVP_EncodedLength(&enc_len, out_len));
    std::vector<uint8_t> enc(enc_len);
    Require(EVP_EncodeBlock(enc.data(), out.data(), out_len) == len);
  }
  (void)EVP_DecodeBlock(out.data(), data, len);
  EVP_ENCODE_CTX ctx;
  EVP_DecodeInit(&ctx);
  int n;
  if (EVP_DecodeUpdate(&ctx, out.data(), &n, data, len) >= 0) {
    Require(n >= 0 && static_cast<size_t>(n) <= len);
    (void)EVP_DecodeFinal(&ctx, out.data(), &n);
  }
}

// Configuration text: whatever loads, every section lists values its lookups find.
void Conf(const uint8_t *data, size_t len) {
  CONF *conf = NCONF_new(nullptr);
  BIO *bio = BIO_new_mem_buf(data, static_cast<ossl_ssize_t>(len));
  Require(conf != nullptr && bio != nullptr);
  long line;
  if (NCONF_load_bio(conf, bio, &line)) {
    const STACK_OF(CONF_VALUE) *sk = NCONF_get_section(conf, "default");
    Require(sk != nullptr);
    for (size_t i = 0; i < sk_CONF_VALUE_num(sk); i++) {
      const CONF_VALUE *v = sk_CONF_VALUE_value(sk, i);
      Require(NCONF_get_string(conf, "default", v->name) == v->value);
    }
  }
  BIO_free(bio);
  NCONF_free(conf);
}

}  // namespace

// A nonce state read into a TLS 1.3 AES-GCM context: whatever is accepted serialises
// again, and the context still seals or refuses cleanly.
void AeadState(CBS cbs) {
  static const uint8_t kKey[16] = {1};
  EVP_AEAD_CTX ctx;
  EVP_AEAD_CTX_zero(&ctx);
  Require(EVP_AEAD_CTX_init(&ctx, EVP_aead_aes_128_gcm_tls13(), kKey, sizeof(kKey), 0, nullptr));
  if (EVP_AEAD_CTX_deserialize_state(&ctx, &cbs)) {
    CBB cbb;
    Require(CBB_init(&cbb, 16));
    Require(EVP_AEAD_CTX_serialize_state(&ctx, &cbb));
    CBB_cleanup(&cbb);
    uint8_t nonce[12] = {0}, out[16 + 1];
    size_t out_len;
    const uint8_t in[1] = {0};
    EVP_AEAD_CTX_seal(&ctx, out, &out_len, sizeof(out), nonce, sizeof(nonce), in, 1, nullptr, 0);
  }
  EVP_AEAD_CTX_cleanup(&ctx);
}

// A digest AlgorithmIdentifier: whatever parses is written again and reads back the same.
void DigestAlgorithm(CBS cbs) {
  const EVP_MD *md = EVP_parse_digest_algorithm(&cbs);
  if (md == nullptr) {
    return;
  }
  CBB cbb;
  Require(CBB_init(&cbb, 16));
  Require(EVP_marshal_digest_algorithm(&cbb, md));
  CBS again;
  CBS_init(&again, CBB_data(&cbb), CBB_len(&cbb));
  Require(EVP_parse_digest_algorithm(&again) == md && CBS_len(&again) == 0);
  CBB_cleanup(&cbb);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) {
    return 0;
  }
  const uint8_t selector = data[0];
  data++;
  size--;
  CBS cbs;
  CBS_init(&cbs, data, size);
  switch (selector % 11) {
    case 0: ReadElements(cbs); break;
    case 1: BerToDer(cbs); break;
    case 2: TypedReaders(cbs); break;
    case 3: Oid(cbs); break;
    case 4: OidText(data, size); break;
    case 5: Times(cbs); break;
    case 6: CodePoints(cbs); break;
    case 7: Base64(data, size); break;
    case 8: Conf(data, size); break;
    case 9: AeadState(cbs); break;
    case 10: DigestAlgorithm(cbs); break;
  }
  ERR_clear_error();
  return 0;
}
