// libFuzzer target for extension values written as configuration text and for the ASN.1
// generation language. The input is a small configuration file; its [v3] section is turned
// into extensions (each value also through the generator), which must encode, decode and print
// without fault. Section references may nest and loop; the depth bound keeps every input cheap.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <openssl/bio.h>
#include <openssl/conf.h>
#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  BIO *in = BIO_new_mem_buf(data, static_cast<ossl_ssize_t>(size));
  CONF *conf = NCONF_new(nullptr);
  if (in == nullptr || conf == nullptr || !NCONF_load_bio(conf, in, nullptr)) {
    BIO_free(in);
    NCONF_free(conf);
    ERR_clear_error();
    return 0;
  }
  BIO_free(in);
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, nullptr, nullptr, nullptr, nullptr, 1);  // test mode: no keys needed
  X509V3_set_nconf(&ctx, conf);
  BIO *out = BIO_new(BIO_s_mem());
  const STACK_OF(CONF_VALUE) *section = NCONF_get_section(conf, "v3");
  for (size_t i = 0; i < sk_CONF_VALUE_num(section); i++) {
    const CONF_VALUE *val = sk_CONF_VALUE_value(section, i);
    X509_EXTENSION *ext = X509V3_EXT_nconf(conf, &ctx, val->name, val->value);
    if (ext != nullptr) {
      X509V3_EXT_print(out, ext, 0, 2);
      void *value = X509V3_EXT_d2i(ext);
      if (value != nullptr) {
        X509V3_EXT_free(OBJ_obj2nid(X509_EXTENSION_get_object(ext)), value);
      }
      X509_EXTENSION_free(ext);
    }
    ASN1_TYPE *typ = ASN1_generate_v3(val->value, &ctx);
    if (typ != nullptr) {
      uint8_t *der = nullptr;
      int len = i2d_ASN1_TYPE(typ, &der);
      if (len <= 0 || len > 65536 + 16) {
        abort();
      }
      OPENSSL_free(der);
      ASN1_TYPE_free(typ);
    }
    ERR_clear_error();
  }
  STACK_OF(X509_EXTENSION) *exts = nullptr;
  X509V3_EXT_add_nconf_sk(conf, &ctx, "v3", &exts);
  sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
  ERR_clear_error();
  BIO_free(out);
  NCONF_free(conf);
  return 0;
}
