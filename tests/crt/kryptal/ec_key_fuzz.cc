// libFuzzer target for the EC parsers: RFC 5915 private keys, curve parameters, point octets
// and DER signatures. The first byte picks the parser (and, for points, the curve); whatever
// parses must pass its checks and be written back in a form that parses to the same value.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <openssl/bytestring.h>
#include <openssl/ec.h>
#include <openssl/ec_key.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/mem.h>

namespace {

// Aborts the process when an accepted input breaks a property, which libFuzzer records as a crash.
// The entry point strips the first byte and picks one of four targets by its remainder modulo 4;
// Point takes a further byte to choose the curve. Input that a parser refuses is an ordinary
// outcome, not a failure. The error queue is cleared after the chosen target returns, so refusals
// do not pile up from one input to the next. Because abort is called directly, the checks also
// hold in builds with NDEBUG.
void Require(bool ok) {
  if (!ok) {
    abort();
  }
}

// Point indexes this table with a byte modulo 10, so its length and that modulus have to change
// together.
const int kNids[] = {713, 415, 715, 716, 714, 925, 927, 929, 931, 933};

void PrivateKey(const uint8_t *data, size_t len) {
  const uint8_t *in = data;
  EC_KEY *key = d2i_ECPrivateKey(nullptr, &in, static_cast<long>(len));
  if (key == nullptr) {
    return;
  }
  // Bytes after the key may stay unread, so the cursor is only bounded here; the re-encoded form
  // below must be consumed exactly.
  Require(in > data && in <= data + len);
  Require(EC_KEY_check_key(key));
  uint8_t *der = nullptr;
  int der_len = i2d_ECPrivateKey(key, &der);
  Require(der_len > 0);
  in = der;
  EC_KEY *again = d2i_ECPrivateKey(nullptr, &in, der_len);
  Require(again != nullptr && in == der + der_len);
  const EC_GROUP *group = EC_KEY_get0_group(key);
  // Compares pointers: a parsed curve resolves to a shared group object, so both keys must hold
  // the very same one.
  Require(EC_KEY_get0_group(again) == group);
  Require(BN_cmp(EC_KEY_get0_private_key(key), EC_KEY_get0_private_key(again)) == 0);
  Require(EC_POINT_cmp(group, EC_KEY_get0_public_key(key), EC_KEY_get0_public_key(again),
                       nullptr) == 0);
  // A signature by any parsed key verifies.
  uint8_t digest[32] = {1, 2, 3};
  ECDSA_SIG *sig = ECDSA_do_sign(digest, sizeof(digest), key);
  Require(sig != nullptr && ECDSA_do_verify(digest, sizeof(digest), sig, again));
  ECDSA_SIG_free(sig);
  EC_KEY_free(again);
  OPENSSL_free(der);
  EC_KEY_free(key);
}

void Parameters(const uint8_t *data, size_t len) {
  CBS cbs;
  CBS_init(&cbs, data, len);
  int type = 0;
  EC_GROUP *group = EC_KEY_parse_parameters_and_type(&cbs, &type);
  if (group == nullptr) {
    return;
  }
  Require(type == 1 || type == 2);
  Require(EC_GROUP_get_curve_name(group) != 0);
  uint8_t *der = nullptr;
  int der_len = i2d_ECPKParameters(group, &der);
  Require(der_len > 0);
  const uint8_t *in = der;
  // Explicit parameters are written back by name, so the group is compared and not the bytes.
  Require(d2i_ECPKParameters(nullptr, &in, der_len) == group);
  OPENSSL_free(der);
}

void Point(const uint8_t *data, size_t len) {
  if (len == 0) {
    return;
  }
  const EC_GROUP *group = EC_GROUP_new_by_curve_name(kNids[data[0] % 10]);
  data++;
  len--;
  EC_POINT *point = EC_POINT_new(group);
  if (EC_POINT_oct2point(group, point, data, len, nullptr)) {
    Require(EC_POINT_is_on_curve(group, point, nullptr));
    // Clearing the low bit drops the parity: 2 and 3 give 2, 6 and 7 give 6, and 4 stays 4.
    const auto form = static_cast<point_conversion_form_t>(data[0] & ~1);
    std::vector<uint8_t> out(len);
    if (EC_POINT_is_at_infinity(group, point)) {
      Require(len == 1);
    } else {
      Require(EC_POINT_point2oct(group, point, form, out.data(), out.size(), nullptr) == len);
      Require(std::memcmp(out.data(), data, len) == 0);
    }
  } else {
    // A refused point is never left off the curve.
    Require(EC_POINT_is_on_curve(group, point, nullptr));
  }
  EC_POINT_free(point);
}

void Signature(const uint8_t *data, size_t len) {
  ECDSA_SIG *sig = ECDSA_SIG_from_bytes(data, len);
  if (sig == nullptr) {
    return;
  }
  uint8_t *der = nullptr;
  size_t der_len = 0;
  Require(ECDSA_SIG_to_bytes(&der, &der_len, sig));
  // DER has one encoding per value, so an accepted signature must come back byte for byte.
  Require(der_len == len && std::memcmp(der, data, len) == 0);
  OPENSSL_free(der);
  // Verification of any parsed signature ends cleanly.
  EC_KEY *key = EC_KEY_new_by_curve_name(415);
  EC_POINT *pub = EC_POINT_dup(EC_GROUP_get0_generator(EC_KEY_get0_group(key)),
                               EC_KEY_get0_group(key));
  Require(EC_KEY_set_public_key(key, pub));
  uint8_t digest[32] = {0};
  ECDSA_verify(0, digest, sizeof(digest), data, len, key);
  EC_POINT_free(pub);
  EC_KEY_free(key);
  ECDSA_SIG_free(sig);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) {
    return 0;
  }
  switch (data[0] % 4) {
    case 0:
      PrivateKey(data + 1, size - 1);
      break;
    case 1:
      Parameters(data + 1, size - 1);
      break;
    case 2:
      Point(data + 1, size - 1);
      break;
    default:
      Signature(data + 1, size - 1);
      break;
  }
  ERR_clear_error();
  return 0;
}
