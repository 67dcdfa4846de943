// libFuzzer target for OCSP responses from a responder or a TLS peer: the response is decoded,
// its basic response extracted, re-encoded and verified against a fixed store (the CA of the
// seed responses), and every single response's status read, looked up and its times checked.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/ocsp.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>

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

// The CA that issued the seed responses (its key is not kept).
const char kCaPem[] =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBhDCCASugAwIBAgIUU6XpkFLs1GCkdI61hNkKuXi2BNIwCgYIKoZIzj0EAwIw\n"
    "FzEVMBMGA1UEAwwMRnV6eiBPQ1NQIENBMCAXDTI2MTIxNzA2MzA1OVoYDzIxMjYx\n"
    "MTIzMDYzMDU5WjAXMRUwEwYDVQQDDAxGdXp6IE9DU1AgQ0EwWTATBgcqhkjOPQIB\n"
    "BggqhkjOPQMBBwNCAAQ5iGg1pJO1T9FOPC9zeZ2VAvpf06vJsAKuabAtsWhDHVEw\n"
    "vJwpsKc4zztmWPTCOtThsdhAo9e8IpaWLSTmkvL6o1MwUTAdBgNVHQ4EFgQUVk2I\n"
    "YTxEU1EMFOjQYNRE6QLZIIswHwYDVR0jBBgwFoAUVk2IYTxEU1EMFOjQYNRE6QLZ\n"
    "IIswDwYDVR0TAQH/BAUwAwEB/zAKBggqhkjOPQQDAgNHADBEAiBZRzqvAvyfYNH/\n"
    "5oKp0yXo5E/3io35xjb95nUWZZQdmwIgMD7oCXx6/XgmWNwzdrg3kY+XHZ4kwC9I\n"
    "Z6HZoBlYRnk=\n"
    "-----END CERTIFICATE-----\n";

X509_STORE *FixedStore() {
  static X509_STORE *store = [] {
    BIO *bio = BIO_new_mem_buf(kCaPem, sizeof(kCaPem) - 1);
    X509 *ca = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    Require(ca != nullptr);
    X509_STORE *st = X509_STORE_new();
    Require(st != nullptr && X509_STORE_add_cert(st, ca));
    X509_free(ca);
    BIO_free(bio);
    return st;
  }();
  return store;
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
    // The certificates of the response itself stand in for the caller's list as well.
    for (unsigned long flags : {0ul, static_cast<unsigned long>(OCSP_NOINTERN)}) {
      int v = OCSP_basic_verify(bs, bs->certs, FixedStore(), flags);
      Require(v >= -1 && v <= 1);
    }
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
