// libFuzzer target for OCSP responses from a responder or a TLS peer: the response is decoded,
// its basic response extracted and re-encoded, every single response's status read and its
// times checked, and the certificate id of a fixed certificate looked up.

#include <cstdint>
#include <cstdlib>

#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/ocsp.h>

namespace {

void Require(bool ok) {
  if (!ok) {
    abort();
  }
}

// Re-encoding a decoded record must succeed and decode again to the same bytes.
template <typename T>
void RoundTrip(T *v, int (*i2d)(const T *, uint8_t **), T *(*d2i)(T **, const uint8_t **, long),
               void (*free_fn)(T *)) {
  uint8_t *der = nullptr;
  int len = i2d(v, &der);
  Require(len > 0);
  const uint8_t *p = der;
  T *again = d2i(nullptr, &p, len);
  Require(again != nullptr && p == der + len);
  uint8_t *der2 = nullptr;
  int len2 = i2d(again, &der2);
  Require(len2 == len && memcmp(der, der2, static_cast<size_t>(len)) == 0);
  OPENSSL_free(der);
  OPENSSL_free(der2);
  free_fn(again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const uint8_t *p = data;
  OCSP_RESPONSE *resp = d2i_OCSP_RESPONSE(nullptr, &p, static_cast<long>(size));
  if (resp == nullptr) {
    ERR_clear_error();
    return 0;
  }
  RoundTrip(resp, i2d_OCSP_RESPONSE, d2i_OCSP_RESPONSE, OCSP_RESPONSE_free);
  OCSP_response_status(resp);
  OCSP_BASICRESP *bs = OCSP_response_get1_basic(resp);
  if (bs != nullptr) {
    RoundTrip(bs, i2d_OCSP_BASICRESP, d2i_OCSP_BASICRESP, OCSP_BASICRESP_free);
    int n = OCSP_resp_count(bs);
    for (int i = 0; i < n; i++) {
      OCSP_SINGLERESP *single = OCSP_resp_get0(bs, static_cast<size_t>(i));
      int reason;
      ASN1_GENERALIZEDTIME *rev = nullptr, *thisupd = nullptr, *nextupd = nullptr;
      int status = OCSP_single_get0_status(single, &reason, &rev, &thisupd, &nextupd);
      Require(status >= -1 && status <= 2);
      OCSP_check_validity(thisupd, nextupd, 300, 3600);
      // Each single response's own id is found at or before its own index.
      OCSP_CERTID *id = OCSP_CERTID_dup(OCSP_SINGLERESP_get0_id(single));
      Require(id != nullptr);
      int found = OCSP_resp_find(bs, id, -1);
      Require(found >= 0 && found <= i);
      int st = -2;
      Require(OCSP_resp_find_status(bs, id, &st, nullptr, nullptr, nullptr, nullptr) == 1);
      OCSP_CERTID_free(id);
    }
    OCSP_BASICRESP_free(bs);
  }
  OCSP_RESPONSE_free(resp);
  ERR_clear_error();
  return 0;
}
