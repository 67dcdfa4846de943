// libFuzzer target for the X.509 decoders: certificates, CRLs, requests and names, picked by
// the first byte. Whatever decodes must encode; an input in DER framing must encode back to its
// own bytes, and every encoding must decode and encode to the same bytes again. Decoded
// certificates are also printed, hashed and compared, which walks every cached field; each of
// their extensions is decoded, printed and encoded again, and the host, e-mail and IP matchers,
// the purposes and the name-constraint check run over them.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <openssl/bio.h>
#include <openssl/bytestring.h>
#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/obj.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace {

// Aborting is what makes libFuzzer record the input as a crash, and unlike assert it does not
// depend on NDEBUG.
void Require(bool ok) {
  if (!ok) {
    abort();
  }
}

// One untyped signature for the four decoders, so the entry point can run the same round trip on
// whichever type was picked.
struct Codec {
  void *(*d2i)(void **, const uint8_t **, long);
  int (*i2d)(const void *, uint8_t **);
  void (*free_fn)(void *);
};

// The order is a contract with Exercise, which casts the object by the same index: 0 certificate,
// 1 CRL, 2 request, 3 name.
const Codec kCodecs[] = {
    {(void *(*)(void **, const uint8_t **, long))d2i_X509, (int (*)(const void *, uint8_t **))i2d_X509,
     (void (*)(void *))X509_free},
    {(void *(*)(void **, const uint8_t **, long))d2i_X509_CRL,
     (int (*)(const void *, uint8_t **))i2d_X509_CRL, (void (*)(void *))X509_CRL_free},
    {(void *(*)(void **, const uint8_t **, long))d2i_X509_REQ,
     (int (*)(const void *, uint8_t **))i2d_X509_REQ, (void (*)(void *))X509_REQ_free},
    {(void *(*)(void **, const uint8_t **, long))d2i_X509_NAME,
     (int (*)(const void *, uint8_t **))i2d_X509_NAME, (void (*)(void *))X509_NAME_free},
};

// Whether |data| is one element whose framing is already DER.
bool IsDerFramed(const uint8_t *data, size_t len) {
  CBS in, out;
  CBS_init(&in, data, len);
  uint8_t *storage = nullptr;
  // The conversion allocates storage just when it had to rewrite the input, so a null storage
  // after success means the framing was DER already.
  if (!CBS_asn1_ber_to_der(&in, &out, &storage)) {
    ERR_clear_error();
    return false;
  }
  OPENSSL_free(storage);
  return storage == nullptr;
}

// Constraints of a fixed CA, of every kind the check understands.
NAME_CONSTRAINTS *FixedConstraints() {
  // Built on the first call and kept for the life of the process, so the inputs that follow share
  // one parsed set.
  static NAME_CONSTRAINTS *nc = [] {
    STACK_OF(CONF_VALUE) *vals = nullptr;
    const char *kPairs[][2] = {
        {"permitted;DNS", ".b.c"},      {"permitted;DNS", "a.example"},
        {"permitted;IP", "10.0.0.0/255.0.0.0"}, {"permitted;IP", "2001:db8::/ffff:ffff::"},
        {"permitted;email", ".b.c"},    {"excluded;email", "x@b.c"},
        {"excluded;URI", ".u.v"},       {"excluded;DNS", "bad.b.c"},
    };
    for (const auto &pair : kPairs) {
      Require(X509V3_add_value(pair[0], pair[1], &vals));
    }
    const X509V3_EXT_METHOD *method = X509V3_EXT_get_nid(NID_nameConstraints);
    auto *made = static_cast<NAME_CONSTRAINTS *>(method->v2i(method, nullptr, vals));
    Require(made != nullptr);
    sk_CONF_VALUE_pop_free(vals, X509V3_conf_free);
    return made;
  }();
  return nc;
}

void ExerciseExtensions(X509 *x, BIO *bio) {
  for (int i = 0; i < X509_get_ext_count(x); i++) {
    const X509_EXTENSION *ext = X509_get_ext(x, i);
    // The three flag values vary how the printer treats an extension; the results are ignored
    // because arbitrary contents may fail to print.
    for (unsigned long flags : {0ul, 1ul << 16, 2ul << 16}) {
      X509V3_EXT_print(bio, ext, flags, 4);
    }
    void *value = X509V3_EXT_d2i(ext);
    // A null value means the extension did not decode, which arbitrary input may cause. Once it
    // has decoded, encoding and freeing it by the same nid must both succeed.
    if (value != nullptr) {
      int nid = OBJ_obj2nid(X509_EXTENSION_get_object(ext));
      X509_EXTENSION *again = X509V3_EXT_i2d(nid, X509_EXTENSION_get_critical(ext), value);
      Require(again != nullptr);
      X509_EXTENSION_free(again);
      Require(X509V3_EXT_free(nid, value));
    }
    ERR_clear_error();
  }
  X509V3_extensions_print(bio, "X509v3 extensions", X509_get0_extensions(x), 0, 8);
  char *peer = nullptr;
  // The matched name is handed over on a result of 1, and this caller has to free it.
  if (X509_check_host(x, "a.b.c", 0, 0, &peer) == 1) {
    OPENSSL_free(peer);
  }
  X509_check_host(x, ".b.c", 0, X509_CHECK_FLAG_SINGLE_LABEL_SUBDOMAINS, nullptr);
  X509_check_host(x, "www.example.com", 0, X509_CHECK_FLAG_NO_WILDCARDS, nullptr);
  X509_check_email(x, "x@b.c", 0, 0);
  X509_check_ip_asc(x, "10.1.2.3", 0);
  X509_check_ip_asc(x, "2001:db8::1", X509_CHECK_FLAG_ALWAYS_CHECK_SUBJECT);
  NAME_CONSTRAINTS_check(x, FixedConstraints());
  NAME_CONSTRAINTS_check_CN(x, FixedConstraints());
  auto *own = static_cast<NAME_CONSTRAINTS *>(
      X509_get_ext_d2i(x, NID_nameConstraints, nullptr, nullptr));
  if (own != nullptr) {
    NAME_CONSTRAINTS_check(x, own);
    NAME_CONSTRAINTS_free(own);
  }
  // Purpose ids start at 1, and each is tried for a leaf and for a CA.
  for (int id = 1; id <= X509_PURPOSE_get_count(); id++) {
    X509_check_purpose(x, id, 0);
    X509_check_purpose(x, id, 1);
  }
  X509_check_issued(x, x);
  X509_get_pathlen(x);
  STACK_OF(char) *emails = X509_get1_email(x);
  X509_email_free(emails);
  STACK_OF(char) *ocsp = X509_get1_ocsp(x);
  X509_email_free(ocsp);
  ERR_clear_error();
}

// The caller must pass the index that obj was decoded with, since the casts below rely on it. Most
// results are dropped, because the calls are made for the code they run.
void Exercise(int which, void *obj) {
  BIO *bio = BIO_new(BIO_s_mem());
  if (which == 0) {
    X509 *x = static_cast<X509 *>(obj);
    X509_print_ex(bio, x, 0, 0);
    X509_print_ex(bio, x, 0x82031f, 0);
    X509_subject_name_hash(x);
    X509_issuer_name_hash_old(x);
    Require(X509_cmp(x, x) == 0);
    X509_get_signature_info(x, nullptr, nullptr, nullptr, nullptr);
    X509_check_trust(x, X509_TRUST_SSL_SERVER, 0);
    EVP_PKEY *pkey = X509_get0_pubkey(x);
    // A certificate can decode although its key does not, so the signature check needs this guard.
    if (pkey != nullptr) {
      X509_verify(x, pkey);
    }
    ExerciseExtensions(x, bio);
  } else if (which == 1) {
    X509_CRL *crl = static_cast<X509_CRL *>(obj);
    ASN1_INTEGER *serial = ASN1_INTEGER_new();
    ASN1_INTEGER_set(serial, 1);
    X509_CRL_get0_by_serial(crl, nullptr, serial);
    ASN1_INTEGER_free(serial);
  } else if (which == 2) {
    X509_REQ *req = static_cast<X509_REQ *>(obj);
    STACK_OF(X509_EXTENSION) *exts = X509_REQ_get_extensions(req);
    sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
  } else {
    X509_NAME *name = static_cast<X509_NAME *>(obj);
    X509_NAME_print_ex(bio, name, 0, 0x1110317);
    X509_NAME_print_ex(bio, name, 4, 0x2a40006);
    // With a null buffer the text is allocated and belongs to the caller.
    char *line = X509_NAME_oneline(name, nullptr, 0);
    OPENSSL_free(line);
    X509_NAME_hash(name);
  }
  BIO_free(bio);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) {
    return 0;
  }
  // Taking the remainder lets any first byte select a decoder: 6 % 4 = 2 picks requests.
  int which = data[0] % 4;
  const Codec &codec = kCodecs[which];
  const uint8_t *in = data + 1;
  const uint8_t *p = in;
  void *obj = codec.d2i(nullptr, &p, static_cast<long>(size - 1));
  if (obj == nullptr) {
    ERR_clear_error();
    return 0;
  }
  // The decoder may stop before the end of the input, so the comparison below covers the bytes it
  // used and ignores trailing ones.
  size_t consumed = static_cast<size_t>(p - in);
  uint8_t *der = nullptr;
  int der_len = codec.i2d(obj, &der);
  Require(der_len > 0);
  // Input in looser BER framing may come back with different bytes, so the exact comparison is
  // limited to DER.
  if (IsDerFramed(in, consumed)) {
    Require(static_cast<size_t>(der_len) == consumed && memcmp(der, in, consumed) == 0);
  }
  // Second round on our own output: it must decode to its last byte and encode to the same bytes,
  // whatever framing the input had.
  const uint8_t *q = der;
  void *again = codec.d2i(nullptr, &q, der_len);
  Require(again != nullptr && q == der + der_len);
  uint8_t *der2 = nullptr;
  int der2_len = codec.i2d(again, &der2);
  Require(der2_len == der_len && memcmp(der, der2, static_cast<size_t>(der_len)) == 0);
  // Runs after both encodings were compared, so nothing it caches in obj can influence them.
  Exercise(which, obj);
  codec.free_fn(again);
  codec.free_fn(obj);
  OPENSSL_free(der);
  OPENSSL_free(der2);
  ERR_clear_error();
  return 0;
}
