// libFuzzer target for the big-number parsers of outside input: hexadecimal, decimal and
// prefixed text, MPI and DER. Whatever parses must survive a round trip through its writer.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <openssl/bn.h>
#include <openssl/bytestring.h>
#include <openssl/err.h>
#include <openssl/mem.h>

namespace {

// abort makes libFuzzer record the input as a crash and, unlike assert, still works when NDEBUG is
// defined.
void Require(bool ok) {
  if (!ok) {
    abort();
  }
}

// The parsers take a C string, so bytes after an embedded zero are not read.
void TextRoundTrip(const std::string &text, int kind) {
  BIGNUM *bn = nullptr;
  int ret;
  switch (kind) {
    case 0:
      ret = BN_hex2bn(&bn, text.c_str());
      break;
    case 1:
      ret = BN_dec2bn(&bn, text.c_str());
      break;
    default:
      ret = BN_asc2bn(&bn, text.c_str());
      break;
  }
  if (ret == 0) {
    // A rejected text may leave bn null, which BN_free accepts.
    BN_free(bn);
    return;
  }
  // Text such as "-0" must give a zero without a sign.
  Require(bn != nullptr && !(BN_is_zero(bn) && BN_is_negative(bn)));
  char *hex = BN_bn2hex(bn);
  char *dec = BN_bn2dec(bn);
  Require(hex != nullptr && dec != nullptr);
  BIGNUM *back = nullptr;
  Require(BN_hex2bn(&back, hex) == static_cast<int>(strlen(hex)));
  Require(BN_cmp(back, bn) == 0);
  Require(BN_dec2bn(&back, dec) == static_cast<int>(strlen(dec)));
  Require(BN_cmp(back, bn) == 0);
  BN_free(back);
  OPENSSL_free(hex);
  OPENSSL_free(dec);
  BN_free(bn);
}

void MpiRoundTrip(const uint8_t *data, size_t len) {
  BIGNUM *bn = BN_mpi2bn(data, len, nullptr);
  if (bn == nullptr) {
    return;
  }
  // With a null output the call only returns the length, which sizes the buffer for the second
  // call.
  const size_t out_len = BN_bn2mpi(bn, nullptr);
  uint8_t *out = static_cast<uint8_t *>(malloc(out_len));
  Require(out != nullptr && BN_bn2mpi(bn, out) == out_len);
  BIGNUM *back = BN_mpi2bn(out, out_len, nullptr);
  Require(back != nullptr && BN_cmp(back, bn) == 0);
  BN_free(back);
  free(out);
  BN_free(bn);
}

void DerRoundTrip(const uint8_t *data, size_t len) {
  CBS cbs;
  CBS_init(&cbs, data, len);
  BIGNUM *bn = BN_new();
  if (BN_parse_asn1_unsigned(&cbs, bn)) {
    // Bytes after the integer are allowed, so only the part read is compared: 6 bytes with 2 left
    // over means 4.
    const size_t consumed = len - CBS_len(&cbs);
    CBB cbb;
    uint8_t *der;
    size_t der_len;
    Require(CBB_init(&cbb, 0) && BN_marshal_asn1(&cbb, bn) && CBB_finish(&cbb, &der, &der_len));
    // DER is unique: the encoding read must be the one written.
    Require(der_len == consumed && memcmp(der, data, der_len) == 0);
    OPENSSL_free(der);
  }
  BN_free(bn);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t len) {
  if (len == 0) {
    return 0;
  }
  // The first byte selects the parser: 0 to 2 text, 3 MPI, 4 DER.
  const uint8_t kind = data[0] % 5;
  data++;
  len--;
  if (kind < 3) {
    TextRoundTrip(std::string(reinterpret_cast<const char *>(data), len), kind);
  } else if (kind == 3) {
    MpiRoundTrip(data, len);
  } else {
    DerRoundTrip(data, len);
  }
  // Rejected inputs may queue errors, which would otherwise carry over into later inputs in this
  // process.
  ERR_clear_error();
  return 0;
}
