// libFuzzer target for the password-protected and armoured formats, picked by the first byte:
// PEM bundles (each record written back), any private key in PEM, PKCS#12 files, PKCS#7
// records (whatever decodes must re-encode stably) and EncryptedPrivateKeyInfo. Iteration
// counts are capped in the fuzz build so that a large count costs nothing.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <openssl/bio.h>
#include <openssl/bytestring.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/mem.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/pkcs8.h>
#include <openssl/x509.h>

namespace {

// Calls abort rather than assert, so a broken invariant still stops the fuzzer as a crash when
// NDEBUG is defined.
void Require(bool ok) {
  if (!ok) {
    abort();
  }
}

// With a null callback, the PEM readers take their last argument as a NUL-terminated password.
// Calls that want a length get 4, which leaves out the NUL.
char kPassword[] = "fuzz";

void Bundle(const uint8_t *data, size_t len) {
  BIO *in = BIO_new_mem_buf(data, static_cast<ossl_ssize_t>(len));
  STACK_OF(X509_INFO) *sk = PEM_X509_INFO_read_bio(in, nullptr, nullptr, kPassword);
  BIO_free(in);
  if (sk == nullptr) {
    return;
  }
  BIO *out = BIO_new(BIO_s_mem());
  // Write results are ignored: a record may be one that cannot be written, and the loop only
  // exercises the writer on whatever was read.
  for (size_t i = 0; i < sk_X509_INFO_num(sk); i++) {
    PEM_X509_INFO_write_bio(out, sk_X509_INFO_value(sk, i),
                            const_cast<EVP_CIPHER *>(EVP_aes_128_cbc()),
                            reinterpret_cast<unsigned char *>(kPassword), 4, nullptr, nullptr);
  }
  BIO_free(out);
  sk_X509_INFO_pop_free(sk, X509_INFO_free);
}

void PrivateKey(const uint8_t *data, size_t len) {
  BIO *in = BIO_new_mem_buf(data, static_cast<ossl_ssize_t>(len));
  EVP_PKEY *pkey = PEM_read_bio_PrivateKey(in, nullptr, nullptr, kPassword);
  BIO_free(in);
  if (pkey == nullptr) {
    return;
  }
  // What we write as PKCS#8 we must read back.
  BIO *out = BIO_new(BIO_s_mem());
  // With no cipher the key is written unencrypted, so the read back needs no password. A key the
  // writer refuses is passed over.
  if (PEM_write_bio_PrivateKey(out, pkey, nullptr, nullptr, 0, nullptr, nullptr) == 1) {
    EVP_PKEY *again = PEM_read_bio_PrivateKey(out, nullptr, nullptr, nullptr);
    Require(again != nullptr);
    EVP_PKEY_free(again);
  }
  BIO_free(out);
  EVP_PKEY_free(pkey);
}

void Pkcs12(const uint8_t *data, size_t len) {
  const uint8_t *p = data;
  PKCS12 *p12 = d2i_PKCS12(nullptr, &p, len);
  // Decoding must give an object even for malformed bytes; bad contents are first turned down by
  // PKCS12_parse.
  Require(p12 != nullptr);
  EVP_PKEY *key = nullptr;
  X509 *cert = nullptr;
  STACK_OF(X509) *ca = nullptr;
  if (PKCS12_parse(p12, kPassword, &key, &cert, &ca)) {
    // A successful parse implies the MAC matched this password, so checking it separately must
    // agree; -1 means the password is NUL-terminated.
    Require(PKCS12_verify_mac(p12, kPassword, -1) == 1);
  } else {
    // A failed parse must not hand back a key. The frees below run on both paths and accept null.
    Require(key == nullptr);
  }
  EVP_PKEY_free(key);
  X509_free(cert);
  sk_X509_pop_free(ca, X509_free);
  PKCS12_free(p12);
}

void Pkcs7(const uint8_t *data, size_t len) {
  const uint8_t *p = data;
  PKCS7 *p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(len));
  if (p7 == nullptr) {
    return;
  }
  uint8_t *der = nullptr;
  int der_len = i2d_PKCS7(p7, &der);
  PKCS7_free(p7);
  if (der_len < 0) {
    return;
  }
  // d2i moves the pointer it is given, so it works on a copy and der keeps the start of the buffer
  // for memcmp and the free.
  const uint8_t *q = der;
  PKCS7 *again = d2i_PKCS7(nullptr, &q, der_len);
  Require(again != nullptr);
  uint8_t *der2 = nullptr;
  int der2_len = i2d_PKCS7(again, &der2);
  // Compares the second encoding with the first, not with the input, which may hold the same value
  // in another encoding. Lengths are compared first, so a failed second encoding never reaches
  // memcmp.
  Require(der2_len == der_len && memcmp(der, der2, static_cast<size_t>(der_len)) == 0);
  OPENSSL_free(der);
  OPENSSL_free(der2);
  PKCS7_free(again);
}

void EncryptedKey(const uint8_t *data, size_t len) {
  CBS cbs;
  CBS_init(&cbs, data, len);
  EVP_PKEY *pkey = PKCS8_parse_encrypted_private_key(&cbs, kPassword, 4);
  EVP_PKEY_free(pkey);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t len) {
  if (len < 1) {
    return 0;
  }
  // The selector byte is not passed on: a first byte of 7 gives 7 % 5 = 2 and sends the rest to
  // Pkcs12. A one-byte input hands its parser zero bytes.
  switch (data[0] % 5) {
    case 0:
      Bundle(data + 1, len - 1);
      break;
    case 1:
      PrivateKey(data + 1, len - 1);
      break;
    case 2:
      Pkcs12(data + 1, len - 1);
      break;
    case 3:
      Pkcs7(data + 1, len - 1);
      break;
    default:
      EncryptedKey(data + 1, len - 1);
      break;
  }
  // Rejected input leaves entries in the error queue; clearing them keeps one run from affecting
  // the next.
  ERR_clear_error();
  return 0;
}
